#include "core/volume_system/partitions.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/checked.hpp"
#include "core/fs/bytes.hpp"
#include "core/volume_system/sector_size.hpp"

namespace mlr {

namespace {

constexpr int kMaxEbrs = 128;
constexpr std::uint32_t kMaxGptEntries = 256;

// The part of a block that holds a table or a boot sector's fields, whatever
// the block's size.
using Sector = std::array<std::uint8_t, 512>;

// The medium's size and the size of the blocks its tables count in.
struct Disk {
    std::uint64_t size = 0;
    std::uint64_t lba = 512;
};

// GPT type GUIDs as they lie on disk (the first three fields little-endian).
constexpr std::array<std::uint8_t, 16> kMicrosoftReserved = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                                              0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
constexpr std::array<std::uint8_t, 16> kBiosBoot = {'H', 'a', 'h', '!', 'I', 'd', 'o', 'n',
                                                     't', 'N', 'e', 'e', 'd', 'E', 'F', 'I'};

bool holds_nothing(const std::uint8_t* type_guid) {
    return std::memcmp(type_guid, kMicrosoftReserved.data(), 16) == 0 ||
           std::memcmp(type_guid, kBiosBoot.data(), 16) == 0;
}

bool has_boot_signature(const Sector& s) { return s[510] == 0x55 && s[511] == 0xAA; }

// Appends the range of `start_lba` and `sectors` blocks clipped to the medium;
// nothing when it starts at or past the end or its product passes 2^64.
void append_range(std::vector<PartitionSpan>& out, std::uint64_t start_lba, std::uint64_t sectors, const Disk& disk) {
    const auto start = checked_mul(start_lba, disk.lba);
    if (!start || *start >= disk.size) return;
    out.push_back({*start, std::min(saturating_mul(sectors, disk.lba), disk.size - *start)});
}

// The first 512 bytes of the block.
Result<std::uint64_t> read_sector(ReadAt& source, std::uint64_t lba, const Disk& disk, Sector& s) {
    s.fill(0);
    const auto at = checked_mul(lba, disk.lba);
    if (!at) return std::uint64_t{0};
    return read_fully(source, *at, s);
}

Status follow_chain(ReadAt& source, std::uint32_t base, const Disk& disk, std::vector<PartitionSpan>& out) {
    std::uint64_t ebr = base;
    Sector s;
    // A link back to a record already read would list the same volumes again
    // at every step up to the cap: a record already visited ends the chain.
    std::vector<std::uint64_t> visited;
    for (int i = 0; i < kMaxEbrs; ++i) {
        if (std::find(visited.begin(), visited.end(), ebr) != visited.end()) return {};
        visited.push_back(ebr);
        auto got = read_sector(source, ebr, disk, s);
        if (!got) return got.error();
        if (*got < s.size() || !has_boot_signature(s)) return {};
        const std::uint32_t start = le32(&s[446 + 8]);
        const std::uint32_t count = le32(&s[446 + 12]);
        if (count != 0) append_range(out, ebr + start, count, disk);  // u32 sums cannot pass 2^64
        const std::uint32_t next = le32(&s[462 + 8]);
        if (next == 0) return {};
        ebr = static_cast<std::uint64_t>(base) + next;
    }
    return {};
}

Status read_gpt(ReadAt& source, const Disk& disk, std::vector<PartitionSpan>& out) {
    Sector header;
    auto got = read_sector(source, 1, disk, header);
    if (!got) return got.error();
    if (*got < header.size() || std::memcmp(header.data(), "EFI PART", 8) != 0) return {};
    const std::uint64_t array_lba = le64(&header[72]);
    const std::uint32_t count = std::min(le32(&header[80]), kMaxGptEntries);
    const std::uint32_t entry_size = le32(&header[84]);
    if (entry_size < 128 || entry_size > 4096 || count == 0) return {};
    const auto array_at = checked_mul(array_lba, disk.lba);
    if (!array_at) return {};  // an array past 2^64: no GPT
    std::vector<std::uint8_t> array(static_cast<std::size_t>(count) * entry_size, 0);
    auto n = read_fully(source, *array_at, array);
    if (!n) return n.error();
    const std::uint64_t avail = *n;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t at = k * entry_size;
        if (at >= avail || avail - at < 48) break;
        const std::uint8_t* e = array.data() + at;
        if (std::all_of(e, e + 16, [](std::uint8_t b) { return b == 0; })) continue;
        const std::uint64_t first = le64(e + 32);
        const std::uint64_t last = le64(e + 40);
        if (last < first) continue;
        const auto sectors = checked_add(last - first, 1);
        if (!sectors || !checked_mul(*sectors, disk.lba)) continue;  // a range past 2^64 is no range
        const std::size_t before = out.size();
        append_range(out, first, *sectors, disk);
        if (out.size() > before) out.back().holds_nothing = holds_nothing(e);
    }
    return {};
}

}  // namespace

Result<std::vector<PartitionSpan>> list_partitions(ReadAt& source) {
    auto sector = table_sector_size(source);
    if (!sector) return sector.error();
    return list_partitions(source, *sector);
}

Result<std::vector<PartitionSpan>> list_partitions(ReadAt& source, std::uint32_t sector_size) {
    const Disk disk{source.size(), std::max<std::uint64_t>(sector_size, 1)};
    Sector s0;
    auto got = read_sector(source, 0, disk, s0);
    if (!got) return got.error();
    if (*got < s0.size()) return std::vector<PartitionSpan>{};
    const std::vector<PartitionSpan> whole{{0, disk.size}};
    if (std::memcmp(&s0[3], "NTFS    ", 8) == 0 || std::memcmp(&s0[3], "EXFAT   ", 8) == 0) return whole;
    if (declared_sector_size(s0) || !has_boot_signature(s0)) return whole;  // a FAT boot sector

    std::vector<PartitionSpan> found;
    bool gpt = false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = &s0[446 + 16 * i];
        const std::uint8_t type = e[4];
        const std::uint32_t start = le32(e + 8);
        const std::uint32_t count = le32(e + 12);
        if (type == 0x00) continue;
        if (type == 0x05 || type == 0x0F) {
            if (auto st = follow_chain(source, start, disk, found); !st) return st.error();
        } else if (type == 0xEE) {
            gpt = true;
        } else if (start != 0 && count != 0) {
            append_range(found, start, count, disk);
        }
    }
    if (gpt) {
        found.clear();  // a hybrid table's MBR entries are dropped
        if (auto st = read_gpt(source, disk, found); !st) return st.error();
    }
    if (found.empty()) return whole;
    return found;
}

}  // namespace mlr
