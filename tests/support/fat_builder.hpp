/*
 * The helpers work out where each region of a FAT volume lies from a FatLayout: the reserved
 * sectors, then each FAT copy, then the fixed root folder (empty when root_entries is 0), then the
 * data area whose first cluster is 2. fat_volume lays the boot sector on an image that is
 * otherwise zero. A test then writes entries from short_entry and long_entries at those offsets
 * and chains clusters with the set_fat functions. With the defaults the data area starts at (1 + 1
 * + 0) × 512 = 1024 and the volume has 102 sectors.
 */
#pragma once
// Small FAT volumes built byte by byte, for the cases that real tools do not make.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mlr::test {

struct FatLayout {
    std::uint16_t bytes_per_sector = 512;
    std::uint8_t sectors_per_cluster = 1;
    std::uint16_t reserved = 1;
    std::uint8_t fats = 1;
    std::uint16_t root_entries = 0;
    std::uint32_t fat_sectors = 1;
    // The cluster count only sizes the data area through total_sectors; nothing checks it against
    // the FAT type it implies.
    std::uint32_t clusters = 100;  // cluster count wanted
    std::uint32_t root_cluster = 2;
    bool fat32_fields = false;  // FAT size in the 32-bit field, label at 71
};

// Values are stored little-endian, low byte first.
inline void put16(std::vector<std::uint8_t>& d, std::size_t at, std::uint16_t v) {
    d[at] = v & 0xFF;
    d[at + 1] = v >> 8;
}
inline void put32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint64_t root_dir_sectors(const FatLayout& l) {
    // Each root entry takes 32 bytes, rounded up to whole sectors: 16 entries fill 1 sector of 512
    // bytes, 17 need 2.
    return (std::uint64_t{l.root_entries} * 32 + l.bytes_per_sector - 1) / l.bytes_per_sector;
}
inline std::uint64_t data_offset(const FatLayout& l) {
    return (l.reserved + std::uint64_t{l.fats} * l.fat_sectors + root_dir_sectors(l)) * l.bytes_per_sector;
}
inline std::uint64_t cluster_at(const FatLayout& l, std::uint64_t c) {
    // Clusters are numbered from 2: with one 512-byte sector per cluster, cluster 5 lies at
    // data_offset + 3 × 512.
    return data_offset(l) + (c - 2) * l.bytes_per_sector * l.sectors_per_cluster;
}
inline std::uint64_t total_sectors(const FatLayout& l) {
    return l.reserved + std::uint64_t{l.fats} * l.fat_sectors + root_dir_sectors(l) +
           std::uint64_t{l.clusters} * l.sectors_per_cluster;
}

// The boot sector alone (512 bytes).
inline std::vector<std::uint8_t> fat_boot_sector(const FatLayout& l, const std::string& label = "NO NAME    ") {
    std::vector<std::uint8_t> b(512, 0);
    // These are the jump bytes a FAT boot sector begins with.
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    std::memcpy(&b[3], "MKFS.FAT", 8);
    put16(b, 11, l.bytes_per_sector);
    b[13] = l.sectors_per_cluster;
    put16(b, 14, l.reserved);
    b[16] = l.fats;
    put16(b, 17, l.root_entries);
    const std::uint64_t total = total_sectors(l);
    // The 16-bit total at offset 19 is used only when the total fits and the FAT32 layout is off;
    // otherwise the total goes into the 32-bit field at offset 32.
    if (total < 65536 && !l.fat32_fields) put16(b, 19, static_cast<std::uint16_t>(total));
    else put32(b, 32, static_cast<std::uint32_t>(total));
    if (l.fat32_fields) {
        put32(b, 36, l.fat_sectors);
        put32(b, 44, l.root_cluster);
        // The label is cut to 11 bytes. It goes at offset 71 in the FAT32 layout and at 43 in the
        // FAT12/16 layout.
        std::memcpy(&b[71], label.data(), std::min<std::size_t>(11, label.size()));
    } else {
        put16(b, 22, static_cast<std::uint16_t>(l.fat_sectors));
        std::memcpy(&b[43], label.data(), std::min<std::size_t>(11, label.size()));
    }
    // This is the 0x55 0xAA signature that ends a boot sector.
    b[510] = 0x55, b[511] = 0xAA;
    return b;
}

// A whole volume image: boot sector, zeroed FAT, root folder and data area.
inline std::vector<std::uint8_t> fat_volume(const FatLayout& l, const std::string& label = "NO NAME    ") {
    std::vector<std::uint8_t> d(total_sectors(l) * l.bytes_per_sector, 0);
    const auto boot = fat_boot_sector(l, label);
    // Only the 512 boot bytes are copied in; every FAT entry, including entries 0 and 1, stays
    // zero until the caller sets it.
    std::memcpy(d.data(), boot.data(), 512);
    return d;
}

// A 32-byte short directory entry.
inline std::vector<std::uint8_t> short_entry(const std::string& name11, std::uint8_t attr, std::uint32_t cluster,
                                             std::uint32_t size, std::uint16_t date = 0x5A21, std::uint16_t time = 0x7BFD) {
    std::vector<std::uint8_t> e(32, 0);
    std::memcpy(e.data(), name11.data(), std::min<std::size_t>(11, name11.size()));
    e[11] = attr;
    // The start cluster is split: the high 16 bits go at offset 20, the low 16 bits at 26.
    put16(e, 20, static_cast<std::uint16_t>(cluster >> 16));
    put16(e, 22, time);
    put16(e, 24, date);
    put16(e, 26, static_cast<std::uint16_t>(cluster & 0xFFFF));
    put32(e, 28, size);
    return e;
}

// The long-name entries for `units`, in disk order (last part first), with a
// 0x0000 terminator and 0xFFFF padding as real tools write them.
inline std::vector<std::uint8_t> long_entries(const std::u16string& units, std::uint8_t first_byte = 0) {
    // Adding one part leaves room for the terminator: 5 units fit in 1 part, while 13 units take
    // 2, the second holding the 0x0000 and then 0xFFFF padding.
    const std::size_t parts = units.size() / 13 + 1;
    std::vector<std::uint8_t> out;
    // Counting p down writes the last part first, as it appears on disk.
    for (std::size_t p = parts; p-- > 0;) {
        std::vector<std::uint8_t> e(32, 0);
        // Each part holds its 1-based sequence number, with 0x40 marking the last part. A non-zero
        // first_byte replaces that byte in every part.
        e[0] = first_byte ? first_byte : static_cast<std::uint8_t>((p + 1) | (p + 1 == parts ? 0x40 : 0));
        // Attribute 0x0F marks a long-name entry.
        e[11] = 0x0F;
        // These are the byte offsets of the 13 UTF-16 units inside one long-name entry.
        static const int pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int i = 0; i < 13; ++i) {
            const std::size_t k = p * 13 + i;
            const std::uint16_t u = k < units.size() ? units[k] : (k == units.size() ? 0x0000 : 0xFFFF);
            put16(e, pos[i], u);
        }
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

inline void set_fat12(std::vector<std::uint8_t>& d, const FatLayout& l, std::uint32_t c, std::uint16_t v) {
    // A FAT12 entry is 12 bits, so cluster c starts at byte c × 1.5 rounded down: for cluster 3
    // that is byte 4.
    const std::size_t at = std::size_t{l.reserved} * l.bytes_per_sector + c + c / 2;
    std::uint16_t w = static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
    // An odd cluster takes the high 12 bits of the 16-bit word and an even cluster the low 12, so
    // the neighbouring entry's 4 bits are kept.
    w = (c & 1) ? static_cast<std::uint16_t>((w & 0x000F) | (v << 4)) : static_cast<std::uint16_t>((w & 0xF000) | (v & 0xFFF));
    put16(d, at, w);
}
inline void set_fat16(std::vector<std::uint8_t>& d, const FatLayout& l, std::uint32_t c, std::uint16_t v) {
    // Only the first FAT copy, right after the reserved sectors, is written; any further copy
    // stays as it was.
    put16(d, std::size_t{l.reserved} * l.bytes_per_sector + 2 * c, v);
}
inline void set_fat32(std::vector<std::uint8_t>& d, const FatLayout& l, std::uint32_t c, std::uint32_t v) {
    // All 32 bits are written as given, including the top four.
    put32(d, std::size_t{l.reserved} * l.bytes_per_sector + 4 * c, v);
}

}  // namespace mlr::test
