/*
 * Derives a FAT volume's layout from its boot sector and decodes single FAT entries. fat_geometry
 * reads the boot sector fields, rejects a sector whose divisor fields are zero, works out the byte
 * offsets of the FAT, the FAT12/16 root folder and the data area, counts the data clusters, and
 * lets fat_type_of choose the type from that count. fat_entry then reads cluster c's entry from
 * raw FAT bytes of that type, giving nothing past their end, so a FAT that was only partly read
 * still serves.
 */
#include "core/fs/fat_geometry.hpp"

#include "core/fs/bytes.hpp"

namespace mlr {

// The type follows from the cluster count alone, not from any label in the boot sector: 4084
// clusters gives FAT12, 4085 gives FAT16.
FsKind fat_type_of(std::uint32_t cluster_count) {
    if (cluster_count < 4085) return FsKind::FAT12;
    if (cluster_count < 65525) return FsKind::FAT16;
    return FsKind::FAT32;
}

std::optional<FatGeometry> fat_geometry(std::span<const std::uint8_t> boot) {
    if (boot.size() < 512) return std::nullopt;
    const std::uint8_t* b = boot.data();
    FatGeometry g;
    g.bytes_per_sector = le16(b + 11);
    g.sectors_per_cluster = b[13];
    const std::uint64_t reserved = le16(b + 14);
    const std::uint64_t fats = b[16];
    const std::uint64_t root_entries = le16(b + 17);
    std::uint64_t total = le16(b + 19);
    // A 16-bit total of zero means the count is held in the 32-bit field.
    if (total == 0) total = le32(b + 32);
    std::uint64_t fat_sectors = le16(b + 22);
    if (fat_sectors == 0) fat_sectors = le32(b + 36);
    if (g.bytes_per_sector == 0 || g.sectors_per_cluster == 0 || total == 0 || fat_sectors == 0) return std::nullopt;

    // Every product below stays far under 2^64: 16- and 32-bit fields times at most 2^16.
    const std::uint64_t bps = g.bytes_per_sector;
    // Rounded up to whole sectors: 512 entries × 32 = 16384 bytes, which at 512 bytes per sector
    // is 32 sectors.
    const std::uint64_t root_sectors = (root_entries * 32 + bps - 1) / bps;
    const std::uint64_t before_root = reserved + fats * fat_sectors;
    const std::uint64_t before_data = before_root + root_sectors;
    g.cluster_size = bps * g.sectors_per_cluster;
    g.fat_offset = reserved * bps;
    g.fat_size = fat_sectors * bps;
    g.root_dir_offset = before_root * bps;
    g.root_dir_bytes = root_entries * 32;
    g.data_offset = before_data * bps;
    // A total smaller than the area before the data leaves zero clusters instead of wrapping
    // around.
    const std::uint64_t data_sectors = total > before_data ? total - before_data : 0;
    g.cluster_count = static_cast<std::uint32_t>(data_sectors / g.sectors_per_cluster);  // total is 32-bit
    // Read whatever the type is; the scanner uses it only for FAT32.
    g.root_cluster = le32(b + 44);
    g.type = fat_type_of(g.cluster_count);
    return g;
}

std::optional<std::uint32_t> fat_entry(std::span<const std::uint8_t> fat, FsKind type, std::uint64_t c) {
    const std::uint64_t len = fat.size();
    switch (type) {
        case FsKind::FAT12: {
            // Entries are 12 bits, so each takes 1.5 bytes. For c=5, at=7 and odd, so the high 12
            // bits of bytes 7–8 are used. For c=4, at=6 and even, so the low 12 bits of bytes 6–7
            // are used.
            const std::uint64_t at = c + c / 2;
            if (at + 1 >= len) return std::nullopt;
            const std::uint16_t v = le16(&fat[at]);
            return (c & 1) ? (v >> 4) : (v & 0xFFFu);
        }
        case FsKind::FAT16:
            if (2 * c + 1 >= len) return std::nullopt;
            return le16(&fat[2 * c]);
        default:
            if (4 * c + 3 >= len) return std::nullopt;
            // The top four bits of a FAT32 entry are not part of the cluster number.
            return le32(&fat[4 * c]) & 0x0FFFFFFFu;
    }
}

}  // namespace mlr
