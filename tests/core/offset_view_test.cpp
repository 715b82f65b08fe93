/*
 * Checks that OffsetView shifts every read on a medium by a fixed start, reports the medium's size
 * less that start (never below zero), passes the sector size through, and refuses offsets that
 * would pass 2^64.
 */
#include "core/offset_view.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "support/mem_reader.hpp"

namespace mlr {
namespace {

std::vector<std::uint8_t> ascending(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
    return v;
}

TEST(OffsetView, ReadsAndSizesAtTheEdges) {
    struct Case {
        const char* name;
        std::uint64_t start, at, want;
        std::uint64_t size, got;  // the view's size; the bytes the read gives
    };
    const Case cases[] = {
        {"inside", 100, 10, 20, 156, 20},
        {"crossing the medium's end", 200, 50, 20, 56, 6},
        {"at the view's end", 200, 56, 8, 56, 0},
        {"view past the medium's end", 300, 0, 8, 0, 0},
        {"offset past 2^64", 100, UINT64_MAX - 50, 8, 156, 0},
    };
    // The second argument is the sector size that the view is expected to report unchanged.
    test::MemReader medium(ascending(256), 4096);
    for (const Case& c : cases) {
        OffsetView view(medium, c.start);
        EXPECT_EQ(view.size(), c.size) << c.name;
        EXPECT_EQ(view.sector_size(), 4096u) << c.name;
        std::vector<std::uint8_t> buf(c.want, 0xEE);
        auto got = view.read_at(c.at, buf);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.got) << c.name;
        // With ascending bytes each byte's value is its absolute offset: for "crossing the
        // medium's end", 200 + 50 gives 250, and only 256 - 250 = 6 bytes follow.
        for (std::uint64_t i = 0; i < c.got; ++i) EXPECT_EQ(buf[i], static_cast<std::uint8_t>(c.start + c.at + i)) << c.name;
    }
}

TEST(OffsetView, AbsoluteOffsetsStopAt2To64) {
    test::MemReader medium(ascending(16));
    const OffsetView view(medium, UINT64_MAX - 10);
    EXPECT_EQ(view.absolute(0), UINT64_MAX - 10);
    // The view starts 10 below UINT64_MAX: 10 lands on the last offset and 11 would wrap, so it
    // gives nullopt.
    EXPECT_EQ(view.absolute(10), UINT64_MAX);
    EXPECT_EQ(view.absolute(11), std::nullopt);
}

TEST(OffsetView, ErrorsOfTheMediumPassThrough) {
    test::MemReader medium(ascending(256));
    medium.fail_positioning_from(128);
    OffsetView view(medium, 100);
    std::vector<std::uint8_t> buf(8);
    EXPECT_TRUE(view.read_at(20, buf));
    // The view starts at 100: the read at 20 covers 120 to 127, while the read at 28 starts on the
    // failing offset 128.
    EXPECT_FALSE(view.read_at(28, buf));
}

}  // namespace
}  // namespace mlr
