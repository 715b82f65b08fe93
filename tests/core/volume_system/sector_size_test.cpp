// The logical sector size that a medium's partition tables count in.
#include "core/volume_system/sector_size.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "support/mem_reader.hpp"

namespace mlr {
namespace {

// A medium of 16 KiB with "EFI PART" at each of the given offsets.
std::vector<std::uint8_t> with_gpt_headers(std::initializer_list<std::size_t> at) {
    std::vector<std::uint8_t> d(16384, 0);
    for (std::size_t a : at) std::memcpy(&d[a], "EFI PART", 8);
    return d;
}

TEST(TableSectorSize, TheDevicesOwnOrWhereTheGptHeaderStands) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t reported;
        std::uint32_t want;
    };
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
    for (const Case& c : cases) {
        test::MemReader r(c.bytes, c.reported);
        auto got = table_sector_size(r);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(*got, c.want) << c.what;
    }
}

TEST(TableSectorSize, ReadErrorsAreReturned) {
    for (std::uint64_t fail_from : {512u, 4096u}) {
        test::MemReader r(with_gpt_headers({}), 512);
        r.fail_positioning_from(fail_from);
        EXPECT_FALSE(table_sector_size(r)) << fail_from;
    }
    test::MemReader device(with_gpt_headers({}), 4096);
    device.fail_positioning_from(0);
    auto own = table_sector_size(device);
    ASSERT_TRUE(own) << "a device's own size needs no read";
    EXPECT_EQ(*own, 4096u);
}

}  // namespace
}  // namespace mlr
