// The logical sector size that a medium's partition tables count in.
#include "core/volume_system/sector_size.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

#include "support/mem_reader.hpp"

namespace mlr {
namespace {

// One medium per case: `bytes` is its content, `reported` the sector size its reader gives, `want`
// the size table_sector_size must find, and `what` names the case in failure messages.
struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t reported;
    std::uint32_t want;
};

// A failed ASSERT_TRUE returns from this helper only, so once one case fails, the later cases of
// that test go unchecked.
void expect_sizes(std::span<const Case> cases) {
    for (const Case& c : cases) {
        test::MemReader r(c.bytes, c.reported);
        auto got = table_sector_size(r);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(*got, c.want) << c.what;
    }
}

// A medium of 16 KiB with "EFI PART" at each of the given offsets.
std::vector<std::uint8_t> with_gpt_headers(std::initializer_list<std::size_t> at) {
    // 16384 bytes reaches past offset 4096 with room for the 8-byte signature there; every other
    // byte stays zero.
    std::vector<std::uint8_t> d(16384, 0);
    for (std::size_t a : at) std::memcpy(&d[a], "EFI PART", 8);
    return d;
}

// Traced from the cases: a reported 4096 or 2048 is kept as it is. With 512, 1000 or 1<<17, a
// header at 512 wins, else one at 4096 gives 4096, else 512. A 600-byte medium holds neither place
// and falls back to 512.
TEST(TableSectorSize, TheDevicesOwnOrWhereTheGptHeaderStands) {
    const Case cases[] = {
        {"an image without GPT", with_gpt_headers({}), 512, 512},
        {"an image with its GPT at 512", with_gpt_headers({512}), 512, 512},
        {"an image with its GPT at 4096 only", with_gpt_headers({4096}), 512, 4096},
        {"a GPT at both: the classic place wins", with_gpt_headers({512, 4096}), 512, 512},
        {"a device of 4096-byte sectors", with_gpt_headers({}), 4096, 4096},
        {"a device of 4096-byte sectors keeps them whatever lies at 512", with_gpt_headers({512}), 4096, 4096},
        {"a device of 2048-byte sectors", with_gpt_headers({}), 2048, 2048},
        {"a size no disk has: the classic rule", with_gpt_headers({4096}), 1000, 4096},
        {"a size past 64 KiB: the classic rule", with_gpt_headers({}), 1 << 17, 512},
        {"a medium too short for either place", std::vector<std::uint8_t>(600, 0), 512, 512},
    };
    expect_sizes(cases);
}

// A disk of 2 MiB whose MBR names one partition at `start` blocks, and at
// byte `boot_at` a boot sector of `kind` that declares `declared` bytes per
// sector (none when 0).
std::vector<std::uint8_t> mbr_disk(std::uint32_t start, std::size_t boot_at, const char* kind, std::uint16_t declared) {
    // 2<<20 is 2 MiB, room for a boot sector at 1 MiB. That is block 256 counted in 4096-byte
    // sectors or block 2048 counted in 512-byte ones.
    std::vector<std::uint8_t> d(2 << 20, 0);
    // The 0x55 0xAA signature closes the MBR. Its first partition entry starts at 446, with the
    // start block at +8 and the block count, 64 here, at +12.
    d[510] = 0x55;
    d[511] = 0xAA;
    d[446 + 4] = 0x07;
    // Written in host byte order.
    std::memcpy(&d[446 + 8], &start, 4);
    const std::uint32_t count = 64;
    std::memcpy(&d[446 + 12], &count, 4);
    // With no declared size only the MBR is written, so a boot_at of 0 cannot overwrite it.
    if (declared == 0) return d;
    std::uint8_t* b = &d[boot_at];
    b[0] = 0xEB;
    // Bytes per sector go at 11, one sector per cluster at 13, and the boot signature at the boot
    // sector's own 510.
    std::memcpy(&b[11], &declared, 2);
    b[13] = 1;
    b[510] = 0x55;
    b[511] = 0xAA;
    // "fat" gets no name at 3; the other kinds are exactly 8 characters, as the memcpy reads 8.
    if (std::strcmp(kind, "fat") != 0) std::memcpy(&b[3], kind, 8);
    // exFAT also states the size as a power of two at 108: countr_zero(4096) is 12.
    if (std::strcmp(kind, "EXFAT   ") == 0) b[108] = static_cast<std::uint8_t>(std::countr_zero(declared));
    return d;
}

// The size chosen is the one whose multiple of the start lands on a boot sector. Start 256 with
// the sector at 1 MiB gives 4096 even when 512 is reported. Start 2048 there gives 512 even on a
// 4096 device. At 128 KiB (256 × 512) it is 512, though the volume declares 4096. Without a boot
// sector the reported size stands.
TEST(TableSectorSize, TheUnitInWhichThePartitionsBootSectorsConfirmIt) {
    const Case cases[] = {
        {"a 4096-byte table read as an image", mbr_disk(256, 1 << 20, "fat", 4096), 512, 4096},
        {"a 4096-byte table of an NTFS volume", mbr_disk(256, 1 << 20, "NTFS    ", 4096), 512, 4096},
        {"a 4096-byte table of an exFAT volume", mbr_disk(256, 1 << 20, "EXFAT   ", 4096), 512, 4096},
        {"a 512-byte table on a device of 4096-byte sectors", mbr_disk(2048, 1 << 20, "fat", 512), 4096, 512},
        {"a 512-byte table read as an image", mbr_disk(2048, 1 << 20, "fat", 512), 512, 512},
        {"a volume of 4096-byte sectors in a 512-byte table: found all the same",
         mbr_disk(256, 128 << 10, "EXFAT   ", 4096), 4096, 512},
        {"no boot sector in either unit: what the medium says", mbr_disk(256, 0, "fat", 0), 4096, 4096},
    };
    expect_sizes(cases);
}

TEST(TableSectorSize, ReadErrorsAreReturned) {
    // With a reported 512, failures from either probe place make the call return no value.
    for (std::uint64_t fail_from : {512u, 4096u}) {
        test::MemReader r(with_gpt_headers({}), 512);
        r.fail_positioning_from(fail_from);
        EXPECT_FALSE(table_sector_size(r)) << fail_from;
    }
    // A reported 4096 is returned before any read, so failing from offset 0 does not matter.
    test::MemReader device(with_gpt_headers({}), 4096);
    device.fail_positioning_from(0);
    auto own = table_sector_size(device);
    ASSERT_TRUE(own) << "a device's own size needs no read";
    EXPECT_EQ(*own, 4096u);
}

}  // namespace
}  // namespace mlr
