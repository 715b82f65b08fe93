#pragma once
// Builds NTFS records and small volumes byte by byte, as Windows lays them out,
// so that each test shows the structure it is about.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/fat_builder.hpp"  // put16, put32

namespace mlr::test {

inline void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    put32(b, at, static_cast<std::uint32_t>(v));
    put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
inline std::uint16_t le16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// ASCII or UTF-8 text of code points below U+10000 as UTF-16LE bytes.
inline std::vector<std::uint8_t> utf16le(const std::u16string& s) {
    std::vector<std::uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

// FILETIME of a Unix time.
inline std::uint64_t filetime(std::int64_t unix_seconds) {
    return static_cast<std::uint64_t>(unix_seconds + 11'644'473'600LL) * 10'000'000ull;
}

constexpr std::uint8_t kNsPosix = 0, kNsWin32 = 1, kNsDos = 2;

class RecordBuilder {
public:
    explicit RecordBuilder(std::uint8_t flags = 1, std::size_t size = 1024, std::size_t sector = 512)
        : b_(size, 0), sector_(sector) {
        std::memcpy(b_.data(), "FILE", 4);
        const std::size_t count = size / sector + 1;
        put16(b_, 4, 48);
        put16(b_, 6, static_cast<std::uint16_t>(count));
        pos_ = (48 + 2 * count + 7) / 8 * 8;
        put16(b_, 20, static_cast<std::uint16_t>(pos_));
        b_[22] = flags;
    }

    // The $LogFile sequence number of the record's last change.
    RecordBuilder& lsn(std::uint64_t v) {
        put64(b_, 8, v);
        return *this;
    }
    // The record's sequence number, and the base record an extension record belongs to.
    RecordBuilder& sequence(std::uint16_t v) {
        put16(b_, 16, v);
        return *this;
    }
    RecordBuilder& base(std::uint64_t number, std::uint16_t seq) {
        put64(b_, 32, number | (std::uint64_t{seq} << 48));
        return *this;
    }
    RecordBuilder& std_info(std::uint64_t modified, std::uint32_t attributes = 0) {
        std::vector<std::uint8_t> c(72, 0);
        put64(c, 8, modified);
        put32(c, 32, attributes);
        return resident(0x10, c);
    }
    // An attribute list naming, for each entry, (type, first cluster, record number, its sequence).
    using ListEntries = std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t, std::uint16_t>>;
    RecordBuilder& attribute_list(const ListEntries& entries) { return resident(0x20, list_bytes(entries)); }
    // The bytes of such a list, as they lie in clusters when it is not resident.
    static std::vector<std::uint8_t> list_bytes(const ListEntries& entries) {
        std::vector<std::uint8_t> c;
        for (const auto& [type, vcn, number, seq] : entries) {
            std::vector<std::uint8_t> e(32, 0);
            put32(e, 0, type);
            put16(e, 4, 32);
            e[7] = 26;
            put64(e, 8, vcn);
            put64(e, 16, number | (std::uint64_t{seq} << 48));
            c.insert(c.end(), e.begin(), e.end());
        }
        return c;
    }
    // An attribute list kept in clusters: its run list and byte size.
    RecordBuilder& attribute_list_runs(const std::vector<std::uint8_t>& run_list, std::uint64_t size) {
        return non_resident(0x20, run_list, size, 0, std::nullopt);
    }
    RecordBuilder& file_name(std::uint64_t parent, const std::u16string& name, std::uint8_t ns = kNsWin32) {
        std::vector<std::uint8_t> c(66, 0);
        put64(c, 0, parent | (std::uint64_t{1} << 48));  // a sequence number that must be dropped
        c[64] = static_cast<std::uint8_t>(name.size());
        c[65] = ns;
        auto n = utf16le(name);
        c.insert(c.end(), n.begin(), n.end());
        return resident(0x30, c);
    }
    RecordBuilder& data(const std::vector<std::uint8_t>& content) { return resident(0x80, content); }
    RecordBuilder& named_data(const std::vector<std::uint8_t>& content) { return resident(0x80, content, 2); }
    // `vcn`: the first cluster of the file this piece maps; `compression_shift`:
    // compressed in units of 2^shift clusters.
    RecordBuilder& runs(const std::vector<std::uint8_t>& run_list, std::uint64_t data_size, std::uint64_t vcn = 0,
                        std::optional<std::uint8_t> compression_shift = std::nullopt) {
        return non_resident(0x80, run_list, data_size, vcn, compression_shift);
    }
    RecordBuilder& non_resident(std::uint32_t type, const std::vector<std::uint8_t>& run_list, std::uint64_t data_size,
                                std::uint64_t vcn, std::optional<std::uint8_t> compression_shift) {
        const std::size_t len = (64 + run_list.size() + 1 + 7) / 8 * 8;
        std::vector<std::uint8_t> a(len, 0);
        put32(a, 0, type);
        put32(a, 4, static_cast<std::uint32_t>(len));
        a[8] = 1;
        if (compression_shift) {
            put16(a, 12, 1);
            a[34] = *compression_shift;
        }
        put64(a, 16, vcn);
        put16(a, 32, 64);
        put64(a, 40, data_size);
        put64(a, 48, data_size);
        put64(a, 56, data_size);
        std::copy(run_list.begin(), run_list.end(), a.begin() + 64);
        return raw(a);
    }
    RecordBuilder& resident(std::uint32_t type, const std::vector<std::uint8_t>& content, std::uint8_t name_len = 0) {
        const std::size_t header = 24 + 2 * name_len;
        const std::size_t len = (header + content.size() + 7) / 8 * 8;
        std::vector<std::uint8_t> a(len, 0);
        put32(a, 0, type);
        put32(a, 4, static_cast<std::uint32_t>(len));
        a[9] = name_len;
        put16(a, 10, 24);
        put32(a, 16, static_cast<std::uint32_t>(content.size()));
        put16(a, 20, static_cast<std::uint16_t>(header));
        std::copy(content.begin(), content.end(), a.begin() + static_cast<std::ptrdiff_t>(header));
        return raw(a);
    }
    RecordBuilder& raw(const std::vector<std::uint8_t>& attribute) {
        std::copy(attribute.begin(), attribute.end(), b_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ += attribute.size();
        return *this;
    }

    // The record as a program reads it after repairing it.
    std::vector<std::uint8_t> repaired() const {
        std::vector<std::uint8_t> b = b_;
        put32(b, static_cast<std::size_t>(pos_), 0xFFFFFFFF);
        put32(b, 24, static_cast<std::uint32_t>(pos_ + 8));
        put32(b, 28, static_cast<std::uint32_t>(b.size()));
        return b;
    }
    // The record as it lies on the disk: the last word of each sector moved
    // into the update sequence array, the sequence number in its place.
    std::vector<std::uint8_t> on_disk(std::uint16_t usn = 0x0007) const {
        std::vector<std::uint8_t> b = repaired();
        put16(b, 48, usn);
        for (std::size_t i = 1; i * sector_ <= b.size(); ++i) {
            const std::size_t p = i * sector_ - 2;
            b[48 + 2 * i] = b[p];
            b[48 + 2 * i + 1] = b[p + 1];
            put16(b, p, usn);
        }
        return b;
    }

private:
    std::vector<std::uint8_t> b_;
    std::size_t sector_;
    std::size_t pos_ = 0;
};

// A run list of (lcn delta, clusters) pairs; a delta of nullopt is sparse.
inline std::vector<std::uint8_t> run_list(const std::vector<std::pair<std::optional<std::int64_t>, std::uint64_t>>& runs) {
    std::vector<std::uint8_t> out;
    for (const auto& [delta, clusters] : runs) {
        std::vector<std::uint8_t> len, off;
        for (std::uint64_t v = clusters; v || len.empty(); v >>= 8) len.push_back(static_cast<std::uint8_t>(v));
        if (delta) {
            std::int64_t v = *delta;
            for (;;) {
                off.push_back(static_cast<std::uint8_t>(v));
                const bool sign = off.back() & 0x80;
                v >>= 8;
                if ((v == 0 && !sign) || (v == -1 && sign)) break;
            }
        }
        out.push_back(static_cast<std::uint8_t>(len.size() | (off.size() << 4)));
        out.insert(out.end(), len.begin(), len.end());
        out.insert(out.end(), off.begin(), off.end());
    }
    out.push_back(0);
    return out;
}

// A small NTFS volume in memory: 4 KiB clusters of 512-byte sectors, 1 KiB
// records, the MFT at cluster 4 with room for `records` records, a $Bitmap in
// record 6 and the root folder in record 5.
class VolumeBuilder {
public:
    static constexpr std::uint64_t kCluster = 4096, kRecord = 1024, kMftLcn = 4;

    explicit VolumeBuilder(std::uint64_t total_clusters = 64, std::uint64_t records = 64)
        : total_(total_clusters), bytes_(total_clusters * kCluster, 0), bitmap_((total_clusters + 7) / 8, 0) {
        std::memcpy(bytes_.data() + 3, "NTFS    ", 8);
        put16(bytes_, 11, 512);
        bytes_[13] = 8;
        put64(bytes_, 40, total_clusters * 8);
        put64(bytes_, 48, kMftLcn);
        bytes_[64] = 0xF6;
        bytes_[510] = 0x55;
        bytes_[511] = 0xAA;
        const std::uint64_t mft_clusters = records * kRecord / kCluster;
        set(0, RecordBuilder().file_name(5, u"$MFT").runs(run_list({{kMftLcn, mft_clusters}}), records * kRecord));
        set(5, RecordBuilder(3).file_name(5, u"."));
        for (std::uint64_t c = 0; c < kMftLcn + mft_clusters; ++c) allocate(c);
        bitmap_record_ = true;
    }

    void set(std::uint64_t n, const RecordBuilder& r) { write(kMftLcn * kCluster + n * kRecord, r.on_disk()); }
    void write(std::uint64_t at, const std::vector<std::uint8_t>& b) {
        std::copy(b.begin(), b.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    void allocate(std::uint64_t cluster) { bitmap_[cluster / 8] |= static_cast<std::uint8_t>(1u << (cluster % 8)); }
    void without_bitmap() { bitmap_record_ = false; }

    // The medium, with the $Bitmap record written from the allocations so far
    // (resident: the bitmaps of these volumes are small).
    std::vector<std::uint8_t> image() {
        if (bitmap_record_) set(6, RecordBuilder().file_name(5, u"$Bitmap").data(bitmap_));
        return bytes_;
    }
    std::uint64_t total_clusters() const { return total_; }

private:
    std::uint64_t total_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint8_t> bitmap_;
    bool bitmap_record_ = false;
};

}  // namespace mlr::test
