#pragma once
// Small exFAT volumes built byte by byte, for the cases that real tools do not
// make: cleared chains, reused clusters, damaged boot sectors, loops.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mlr::test {

// 512-byte sectors and clusters of 2^cluster_shift sectors (2 KiB by default); FAT at sector 8
// (one sector per 128 entries), cluster heap right after it; root directory
// in cluster 2, allocation bitmap in cluster 3, marked allocated.
class ExfatBuilder {
public:
    struct Set {
        std::u16string name;
        std::uint32_t first = 0;
        std::uint64_t length = 0;
        bool deleted = true;
        bool dir = false;
        bool no_fat_chain = false;
        std::uint16_t date = 0x5A21;  // 2025-01-01
        std::uint16_t time = 0x7BFD;  // 15:31:58
        int secondaries = -1;         // -1: the stream and the name entries it needs
    };

    explicit ExfatBuilder(std::uint32_t cluster_count = 64, unsigned cluster_shift = 2)
        : cluster_(512u << cluster_shift) {
        fat_sectors_ = (4 * (cluster_count + 2) + 511) / 512;
        heap_sector_ = 8 + fat_sectors_;
        img_.assign((heap_sector_ * 512) + std::uint64_t{cluster_count} * cluster_, 0);
        std::memcpy(&img_[3], "EXFAT   ", 8);
        put32(80, 8);
        put32(84, fat_sectors_);
        put32(88, heap_sector_);
        put32(92, cluster_count);
        put32(96, 2);
        img_[108] = 9;
        img_[109] = static_cast<std::uint8_t>(cluster_shift);
        img_[510] = 0x55;
        img_[511] = 0xAA;
        set_fat(0, 0xFFFFFFF8);
        set_fat(1, 0xFFFFFFFF);
        set_fat(2, 0xFFFFFFFF);  // root: one cluster
        set_fat(3, 0xFFFFFFFF);  // bitmap: one cluster
        allocate(2);
        allocate(3);
        // The bitmap entry, first in the root.
        std::uint8_t* e = entry(2, 0);
        e[0] = 0x81;
        put32(at(2, 0) + 20, 3);
        put64(at(2, 0) + 24, (cluster_count + 7) / 8);
        next_slot_ = 1;
    }

    std::vector<std::uint8_t>& bytes() { return img_; }
    std::uint64_t cluster_size() const { return cluster_; }
    std::uint64_t cluster_offset(std::uint32_t c) const { return heap_sector_ * 512 + (c - 2) * cluster_; }
    std::uint64_t fat_offset() const { return 8 * 512; }

    void set_fat(std::uint32_t c, std::uint32_t v) { put32(8 * 512 + 4 * c, v); }
    void allocate(std::uint32_t c) { img_[cluster_offset(3) + (c - 2) / 8] |= 1u << ((c - 2) % 8); }
    void chain(std::uint32_t first, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) set_fat(first + i, i + 1 < n ? first + i + 1 : 0xFFFFFFFF);
    }
    void remove_bitmap_entry() { entry(2, 0)[0] = 0x01; }

    std::uint64_t at(std::uint32_t cluster, std::uint32_t slot) const { return cluster_offset(cluster) + 32u * slot; }
    std::uint8_t* entry(std::uint32_t cluster, std::uint32_t slot) { return &img_[at(cluster, slot)]; }

    // Writes the entry set at `slot` of `cluster` and gives the slot after it.
    std::uint32_t put(std::uint32_t cluster, std::uint32_t slot, const Set& s) {
        const std::uint32_t names = static_cast<std::uint32_t>((s.name.size() + 14) / 15);
        const std::uint8_t used = s.deleted ? 0 : 0x80;
        std::uint8_t* f = entry(cluster, slot);
        f[0] = 0x05 | used;
        f[1] = static_cast<std::uint8_t>(s.secondaries >= 0 ? s.secondaries : 1 + names);
        f[4] = s.dir ? 0x10 : 0x20;
        put16(at(cluster, slot) + 8, s.time);
        put16(at(cluster, slot) + 10, s.date);
        // Last-modified stamp, which must not be the one shown.
        put16(at(cluster, slot) + 12, 0x0000);
        put16(at(cluster, slot) + 14, 0x3021);
        std::uint8_t* st = entry(cluster, slot + 1);
        st[0] = 0x40 | used;
        st[1] = s.no_fat_chain ? 0x03 : 0x01;
        st[3] = static_cast<std::uint8_t>(s.name.size());
        put32(at(cluster, slot + 1) + 20, s.first);
        put64(at(cluster, slot + 1) + 24, s.length);
        put64(at(cluster, slot + 1) + 8, s.length);
        for (std::uint32_t k = 0; k < names; ++k) {
            std::uint8_t* n = entry(cluster, slot + 2 + k);
            n[0] = 0x41 | used;
            for (std::uint32_t u = 0; u < 15; ++u) {
                const std::size_t i = k * 15 + u;
                put16(at(cluster, slot + 2 + k) + 2 + 2 * u, i < s.name.size() ? s.name[i] : 0);
            }
        }
        return slot + 2 + names;
    }
    // Appends a set to the root after the bitmap entry and what came before;
    // gives the slot of its file entry.
    std::uint32_t add(const Set& s) {
        const std::uint32_t start = next_slot_;
        next_slot_ = put(2, next_slot_, s);
        return start;
    }
    // Entries of a type that the scanner passes over, in slots [from, to).
    void fill(std::uint32_t cluster, std::uint32_t from, std::uint32_t to, std::uint8_t type = 0xA0) {
        for (std::uint32_t s = from; s < to; ++s) entry(cluster, s)[0] = type;
    }

    void put16(std::uint64_t off, std::uint16_t v) {
        for (int i = 0; i < 2; ++i) img_[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void put32(std::uint64_t off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) img_[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void put64(std::uint64_t off, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) img_[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

private:
    std::uint64_t cluster_;
    std::uint32_t fat_sectors_ = 0;
    std::uint64_t heap_sector_ = 0;
    std::uint32_t next_slot_ = 0;
    std::vector<std::uint8_t> img_;
};

}  // namespace mlr::test
