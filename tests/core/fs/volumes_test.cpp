/*
 * Tests two steps. sniff_fs reads one boot sector and names it FAT12, FAT16, FAT32, NTFS, exFAT or
 * Unknown. scan_volumes walks a medium that is bare, MBR-partitioned or GPT-partitioned and
 * returns one VolumeScan per volume, with its kind, offset, size and French warnings. Images are
 * built in memory with the FAT builder and put16/put32, then read through MemReader or a wrapper
 * that fails some reads. A failure inside one volume's scanner becomes that volume's warning, but
 * an unreadable boot sector makes the whole scan fail.
 */
#include "core/fs/volumes.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "support/fat_builder.hpp"
#include "support/mem_reader.hpp"

namespace mlr {
namespace {

// A failed read is recorded as a test failure and then mapped to Unknown, so the calling loop
// still compares every case.
FsKind sniff(const std::vector<std::uint8_t>& sector) {
    test::MemReader r(sector);
    auto k = sniff_fs(r, 0);
    EXPECT_TRUE(k);
    return k ? *k : FsKind::Unknown;
}

TEST(SniffFs, FatTypeByClusterCount) {
    // The kind follows the cluster count: below 4085 is FAT12, below 65525 is FAT16, and above
    // that FAT32. Each boundary is tested on both sides.
    struct Case { std::uint32_t clusters; FsKind kind; } cases[] = {
        {1, FsKind::FAT12}, {4084, FsKind::FAT12}, {4085, FsKind::FAT16},
        {65524, FsKind::FAT16}, {65525, FsKind::FAT32}, {1000000, FsKind::FAT32},
    };
    for (const auto& c : cases) {
        // Only the cluster count varies between cases, so the kind can depend on nothing else.
        test::FatLayout l;
        l.root_entries = 512;
        l.fats = 2;
        l.fat_sectors = 7;
        l.clusters = c.clusters;
        EXPECT_EQ(sniff(test::fat_boot_sector(l)), c.kind) << c.clusters;
    }
}

TEST(SniffFs, BootSectorsThatAreNotFat) {
    const auto fat = test::fat_boot_sector({});
    std::vector<std::vector<std::uint8_t>> unknown;
    // Byte 13 is sectors per cluster; both 0 and 3 are refused.
    auto spc0 = fat; spc0[13] = 0; unknown.push_back(spc0);
    auto spc3 = fat; spc3[13] = 3; unknown.push_back(spc3);
    // Bytes 11–12 are bytes per sector; 520 is refused.
    auto bps520 = fat; test::put16(bps520, 11, 520); unknown.push_back(bps520);
    auto nosig = fat; nosig[510] = 0; unknown.push_back(nosig);
    // Zeroing the 16-bit sectors-per-FAT field at byte 22 makes the sector Unknown, as does
    // zeroing the 16-bit total at byte 19.
    auto nofat = fat; test::put16(nofat, 22, 0); unknown.push_back(nofat);
    auto nototal = fat; test::put16(nototal, 19, 0); unknown.push_back(nototal);
    // A 511-byte buffer is one byte short of a sector.
    unknown.emplace_back(511, 0);  // short
    for (std::size_t i = 0; i < unknown.size(); ++i) EXPECT_EQ(sniff(unknown[i]), FsKind::Unknown) << i;

    auto ntfs = std::vector<std::uint8_t>(512, 0);
    // The eight-byte name at bytes 3–10 alone decides NTFS and exFAT.
    std::memcpy(&ntfs[3], "NTFS    ", 8);  // no signature needed for these two
    EXPECT_EQ(sniff(ntfs), FsKind::NTFS);
    std::memcpy(&ntfs[3], "EXFAT   ", 8);
    EXPECT_EQ(sniff(ntfs), FsKind::exFAT);
}

TEST(ScanVolumes, EmptyMediumGivesNoVolume) {
    // 300 zero bytes are less than one sector, which gives an empty list rather than an error.
    test::MemReader r(std::vector<std::uint8_t>(300, 0));
    auto v = scan_volumes(r);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->empty());
}

TEST(ScanVolumes, WarningsForUnrecognisedAndEncryptedVolumes) {
    std::vector<std::uint8_t> zeros(4096, 0);
    test::MemReader plain(zeros);
    // A medium with no table is scanned as one volume at offset 0 covering the whole 4096 bytes,
    // hence "4.0 Kio".
    auto v = scan_volumes(plain);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 1u);
    EXPECT_EQ((*v)[0].fs, FsKind::Unknown);
    EXPECT_EQ((*v)[0].warnings,
              std::vector<std::string>{"Partition de 4.0 Kio (offset 0x0) : système de fichiers non reconnu, ignorée."});

    std::vector<std::uint8_t> bitlocker(4096, 0);
    // The sector carries a jump, the "-FVE-FS-" name, 512 bytes per sector, 8 sectors per cluster
    // and 0x55AA, enough to be told apart as BitLocker.
    bitlocker[0] = 0xEB, bitlocker[1] = 0x58, bitlocker[2] = 0x90;
    std::memcpy(&bitlocker[3], "-FVE-FS-", 8);
    test::put16(bitlocker, 11, 512);
    bitlocker[13] = 8;
    bitlocker[510] = 0x55, bitlocker[511] = 0xAA;
    test::MemReader enc(bitlocker);
    // The volume size comes from the reported size, not from the 4096 bytes held: 500107862016 /
    // 2^30 ≈ 465.76, printed as 465.8 Gio.
    enc.set_reported_size(500'107'862'016);
    v = scan_volumes(enc);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 1u);
    EXPECT_EQ((*v)[0].size, 500'107'862'016u);
    EXPECT_EQ((*v)[0].warnings,
              std::vector<std::string>{"Partition de 465.8 Gio chiffrée par BitLocker : illisible en accès brut. "
                                       "Ouvrez-la avec cryptsetup (bitlk) ou dislocker, puis choisissez le "
                                       "périphérique déchiffré dans la liste des supports."});
}

// MBR: a FAT16 volume at 1 MiB whose FAT cannot be read, an empty range at
// 2 MiB, an exFAT and an NTFS volume. Each gives one volume, in order.
TEST(ScanVolumes, ScannerFailureBecomesAWarningAndTheScanGoesOn) {
    constexpr std::uint64_t kMiB = 1 << 20;
    std::vector<std::uint8_t> d(8 * kMiB, 0);
    d[510] = 0x55, d[511] = 0xAA;
    // An MBR entry sits at 446 + 16·i, with its type at +4, its first sector at +8 and its sector
    // count at +12. 2048 sectors of 512 bytes make 1 MiB, so the four volumes start at 1, 2, 3 and
    // 4 MiB.
    auto entry = [&](int i, std::uint8_t type, std::uint32_t start, std::uint32_t count) {
        d[446 + 16 * i + 4] = type;
        test::put32(d, 446 + 16 * i + 8, start);
        test::put32(d, 446 + 16 * i + 12, count);
    };
    entry(0, 0x06, 2048, 2048);
    entry(1, 0x83, 4096, 2048);
    entry(2, 0x07, 6144, 2048);
    entry(3, 0x07, 8192, 2048);
    test::FatLayout l;
    // Four reserved sectors put the first FAT at 4 × 512 = 2048 bytes into the volume, inside the
    // failing window, while the boot sector at 1 MiB stays outside it.
    l.reserved = 4;
    l.fat_sectors = 20;
    l.root_entries = 16;
    l.clusters = 5000;
    const auto boot = test::fat_boot_sector(l);
    std::memcpy(&d[kMiB], boot.data(), 512);
    std::memcpy(&d[3 * kMiB + 3], "EXFAT   ", 8);
    std::memcpy(&d[4 * kMiB + 3], "NTFS    ", 8);
    // The FAT at 1 MiB + 2048 cannot be reached; the later volumes can.
    struct Reader final : ReadAt {
        test::MemReader& inner;
        explicit Reader(test::MemReader& m) : inner(m) {}
        Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
            // Only the start offset is checked: reads beginning in [1 MiB + 1024, 2 MiB) fail with
            // code 22, and everything else passes through.
            if (offset >= kMiB + 1024 && offset < 2 * kMiB) return Error{ErrorKind::Other, "positionnement impossible", 22};
            return inner.read_at(offset, buf);
        }
        std::uint64_t size() const override { return inner.size(); }
        std::uint32_t sector_size() const override { return 512; }
    };
    test::MemReader plain(d);
    Reader reader(plain);
    auto v = scan_volumes(reader);
    ASSERT_TRUE(v) << v.error().message;
    ASSERT_EQ(v->size(), 4u);
    EXPECT_EQ((*v)[0].fs, FsKind::Unknown);
    EXPECT_EQ((*v)[0].offset, kMiB);
    EXPECT_EQ((*v)[0].size, kMiB);
    // The warning is the volume's hex offset followed by the scanner's error message.
    EXPECT_EQ((*v)[0].warnings, std::vector<std::string>{"volume à 0x100000 : positionnement impossible"});
    EXPECT_EQ((*v)[1].warnings,
              std::vector<std::string>{"Partition de 1.0 Mio (offset 0x200000) : système de fichiers non reconnu, ignorée."});
    // exFAT and NTFS reach their own scanners: a volume of that kind, or that scanner's failure.
    const FsKind kinds[] = {FsKind::exFAT, FsKind::NTFS};
    for (int i = 2; i < 4; ++i) {
        const VolumeScan& s = (*v)[i];
        EXPECT_EQ(s.offset, (i + 1) * kMiB);
        // The exFAT and NTFS volumes hold nothing but their name, so either their scanner
        // recognises them or it leaves exactly one warning starting with the volume prefix.
        EXPECT_TRUE(s.fs == kinds[i - 2] || (s.warnings.size() == 1 && s.warnings[0].rfind("volume à 0x", 0) == 0));
    }
}

TEST(ScanVolumes, BootSectorReadErrorFailsTheWholeScan) {
    std::vector<std::uint8_t> d(4 << 20, 0);
    d[510] = 0x55, d[511] = 0xAA;
    // A single entry of type 0x0C at sector 2048 covers 100 sectors.
    d[446 + 4] = 0x0C;
    test::put32(d, 446 + 8, 2048);
    test::put32(d, 446 + 12, 100);
    test::MemReader r(d);
    // With reads failing from 1 MiB on, the volume's boot sector cannot be read, and the scan
    // returns an error instead of a warning.
    r.fail_positioning_from(1 << 20);
    EXPECT_FALSE(scan_volumes(r));
}

// A GPT disk as Windows leaves it: a Microsoft reserved partition and a BIOS
// boot one hold no file system by design and pass without a word; an empty
// partition of another type still gets its warning.
TEST(ScanVolumes, PartitionsThatHoldNothingByDesignPassSilently) {
    constexpr std::uint64_t kMiB = 1 << 20;
    std::vector<std::uint8_t> d(8 * kMiB, 0);
    // A protective 0xEE entry spans the disk from sector 1, where the "EFI PART" header sits.
    d[446 + 4] = 0xEE;
    test::put32(d, 446 + 8, 1);
    test::put32(d, 446 + 12, 0xFFFFFFFF);
    d[510] = 0x55, d[511] = 0xAA;
    std::memcpy(&d[512], "EFI PART", 8);
    test::put32(d, 512 + 72, 2);  // the entry array at LBA 2
    // The header at offset 80 gives four entries, and at offset 84 gives 128 bytes per entry.
    test::put32(d, 512 + 80, 4);
    test::put32(d, 512 + 84, 128);
    const std::uint8_t reserved[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                       0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
    const std::uint8_t linux_data[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                         0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
    auto entry = [&](int k, const void* type, std::uint32_t first_mib) {
        // Each entry has its 16-byte type at +0, its first sector at +32 and its last sector at
        // +40. Only the low 32 bits are written; the zero-filled image supplies the high halves.
        // Each entry spans 2048 sectors, which is 1 MiB.
        const std::size_t e = 1024 + 128 * k;
        std::memcpy(&d[e], type, 16);
        test::put32(d, e + 32, first_mib * 2048);
        test::put32(d, e + 40, first_mib * 2048 + 2047);
    };
    entry(0, reserved, 1);
    entry(1, "Hah!IdontNeedEFI", 2);
    entry(2, linux_data, 3);
    test::MemReader r(d);
    auto v = scan_volumes(r);
    ASSERT_TRUE(v) << v.error().message;
    // Of the three partitions only the one at 3 MiB yields a volume; the two of the earlier types
    // add nothing.
    ASSERT_EQ(v->size(), 1u);
    EXPECT_EQ((*v)[0].offset, 3 * kMiB);
    EXPECT_EQ((*v)[0].warnings,
              std::vector<std::string>{"Partition de 1.0 Mio (offset 0x300000) : système de fichiers non reconnu, ignorée."});
}

}  // namespace
}  // namespace mlr

namespace mlr {
namespace {

// The sniffer only picks the scanner; the FAT scanner tells the type itself,
// by the same thresholds. A boot sector the sniffer refuses is "non reconnu",
// not a failed FAT scan.
TEST(ScanVolumes, FatTypeAndRefusedBootSectors) {
    // Whole FAT volumes on each side of the FAT12/FAT16 boundary must scan to the same kind the
    // sniffer would give, without a warning.
    struct Case { std::uint32_t clusters; FsKind kind; } cases[] = {{4084, FsKind::FAT12}, {4085, FsKind::FAT16}};
    for (const auto& c : cases) {
        test::FatLayout l;
        l.root_entries = 16;
        l.fat_sectors = 16;
        l.clusters = c.clusters;
        test::MemReader r(test::fat_volume(l));
        auto v = scan_volumes(r);
        ASSERT_TRUE(v);
        ASSERT_EQ(v->size(), 1u);
        EXPECT_EQ((*v)[0].fs, c.kind);
        EXPECT_TRUE((*v)[0].warnings.empty());
    }
    // One image gets a zero sectors-per-cluster value at byte 13, the other 520 bytes per sector
    // at byte 11.
    for (std::size_t at : {std::size_t{13}, std::size_t{11}}) {
        auto d = test::fat_volume({});
        if (at == 13) d[13] = 0;
        else test::put16(d, 11, 520);
        test::MemReader r(d);
        auto v = scan_volumes(r);
        ASSERT_TRUE(v);
        ASSERT_EQ(v->size(), 1u);
        EXPECT_EQ((*v)[0].fs, FsKind::Unknown);
        ASSERT_EQ((*v)[0].warnings.size(), 1u);
        EXPECT_NE((*v)[0].warnings[0].find("non reconnu"), std::string::npos);
    }
}

}  // namespace
}  // namespace mlr
