/*
 * Checks ProbeCtx, which reads a medium relative to a base and within a limit. bytes() is served
 * from a cached window that is read once and reused for nearby requests, and the typed readers
 * decode through it. find() scans in chunks of its own, leaving that window untouched. The tests
 * count the medium's reads to show when the window is reused, grown, kept or cleared.
 */
#include "core/probe.hpp"

#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/mem_reader.hpp"

namespace mlr {
namespace {

using test::MemReader;

std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // The high byte of i is mixed in so that the pattern does not repeat every 256 bytes.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
    return v;
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ProbeBytes, StaysInsideTheLimit) {
    MemReader src(counting(4096));
    ProbeCtx ctx(src, 1000, 100);
    // A zero-length view is expected to succeed without any read, whatever its offset.
    EXPECT_TRUE(ctx.bytes(5000, 0).has_value()) << "an empty view, even beyond the limit";
    EXPECT_EQ(src.reads(), 0u);
    EXPECT_TRUE(ctx.bytes(96, 4).has_value());
    // A 4-byte request at 97 ends at 101, past the limit of 100.
    EXPECT_FALSE(ctx.bytes(97, 4).has_value());
    EXPECT_FALSE(ctx.bytes(std::numeric_limits<std::uint64_t>::max() - 1, 4).has_value()) << "overflow";
    auto v = ctx.bytes(90, 10);
    ASSERT_TRUE(v);
    // Offsets are relative to the base, so 90 is byte 1000 + 90 = 1090 of the medium.
    EXPECT_EQ((*v)[0], src.data()[1090]);
    EXPECT_EQ(ctx.u32le(0), std::uint32_t{src.data()[1000]} | (std::uint32_t{src.data()[1001]} << 8) |
                                (std::uint32_t{src.data()[1002]} << 16) | (std::uint32_t{src.data()[1003]} << 24));
}

TEST(ProbeBytes, TypedReadersDecodeTheirByteOrder) {
    MemReader src(std::vector<std::uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05});
    ProbeCtx ctx(src, 0, 5);
    EXPECT_EQ(ctx.u16le(0), 0x0201);
    EXPECT_EQ(ctx.u32le(1), 0x05040302u);
    EXPECT_EQ(ctx.u32be(0), 0x01020304u);
    EXPECT_FALSE(ctx.u32be(2));
    EXPECT_FALSE(ctx.u16le(4));
}

TEST(ProbeBytes, WindowServesNearbyReadsWithOneRead) {
    MemReader src(counting(300000));
    ProbeCtx ctx(src, 0, 300000);
    ASSERT_TRUE(ctx.bytes(1000, 4));
    // The window read at 1000 is 65536 bytes long: 1000 + 65536 - 4 plus 4 ends exactly at its
    // end.
    ASSERT_TRUE(ctx.bytes(1000 + 65536 - 4, 4));
    ASSERT_TRUE(ctx.u32le(30000));
    EXPECT_EQ(src.reads(), 1u);
    ASSERT_TRUE(ctx.bytes(1000 + 65536 - 2, 4)) << "straddles the window's end";
    EXPECT_EQ(src.reads(), 2u);
    ASSERT_TRUE(ctx.bytes(999, 1)) << "before the window";
    EXPECT_EQ(src.reads(), 3u);
    // The third read made a window starting at 999, so 999 and 1000 are both served without a new
    // read.
    auto v = ctx.bytes(999, 2);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)[1], src.data()[1000]);
    EXPECT_EQ(src.reads(), 3u);
}

TEST(ProbeBytes, LargeRequestGrowsTheWindowForLaterReads) {
    MemReader src(counting(3 << 20));
    ProbeCtx ctx(src, 0, 3 << 20);
    ASSERT_TRUE(ctx.bytes(0, 1 << 20));
    // After a 1 MiB request the window stays 1 MiB long, so this read fills [2 MiB, 3 MiB).
    ASSERT_TRUE(ctx.bytes(2 << 20, 4));  // outside: reads the whole 1 MiB cache
    EXPECT_EQ(src.reads(), 2u);
    ASSERT_TRUE(ctx.bytes((2 << 20) + (1 << 20) - 4, 4));
    EXPECT_EQ(src.reads(), 2u) << "still inside the 1 MiB window";
}

TEST(ProbeBytes, ShortReadsAndErrors) {
    MemReader src(counting(200000));
    src.add_bad_range(70000, 70001);
    ProbeCtx ctx(src, 0, 200000);
    // Fewer bytes than the window but enough for the request: present, window ends there.
    ASSERT_TRUE(ctx.bytes(60000, 16));
    EXPECT_EQ(src.reads(), 1u);
    // The window from 60000 ended at the bad byte 70000, and 69990 + 10 ends exactly there.
    ASSERT_TRUE(ctx.bytes(69990, 10));
    EXPECT_EQ(src.reads(), 1u);
    EXPECT_FALSE(ctx.bytes(69995, 10)) << "crosses the unreadable byte";
    EXPECT_EQ(src.reads(), 2u);
    // A failed read leaves no window, so the same request reads the medium again.
    EXPECT_FALSE(ctx.bytes(69995, 10)) << "window cleared: reads again";
    EXPECT_EQ(src.reads(), 3u);

    MemReader failing(counting(200000));
    failing.fail_positioning_from(100000);
    ProbeCtx ctx2(failing, 0, 200000);
    ASSERT_TRUE(ctx2.bytes(0, 10));
    EXPECT_FALSE(ctx2.bytes(150000, 4));
    // Offset 2 is still served from the window read at 0: the failure at 150000 did not clear it.
    EXPECT_TRUE(ctx2.bytes(2, 4)) << "a read error leaves the window as it was";
    EXPECT_EQ(failing.reads(), 2u);
}

TEST(ProbeFind, FindsPatternsAcrossChunksWithinBounds) {
    std::string data(100000, 'a');
    data.replace(32766, 4, "WXYZ");  // straddles the first 32 KiB search chunk
    data.replace(90000, 4, "WXYZ");
    MemReader src{std::string_view(data)};
    const std::string pat = "WXYZ";
    ProbeCtx ctx(src, 0, data.size());
    EXPECT_EQ(ctx.find(0, as_bytes(pat), std::numeric_limits<std::uint64_t>::max()), 32766u);
    EXPECT_EQ(ctx.find(32767, as_bytes(pat), std::numeric_limits<std::uint64_t>::max()), 90000u);
    // The match at 90000 ends at 90004, so from 32767 it needs a length of at least 90004 - 32767.
    EXPECT_FALSE(ctx.find(32767, as_bytes(pat), 90003 - 32767)) << "must end within max_len";
    EXPECT_EQ(ctx.find(32767, as_bytes(pat), 90004 - 32767), 90000u);
    EXPECT_FALSE(ctx.find(data.size(), as_bytes(pat), 10));
    // An empty pattern is expected to find nothing.
    EXPECT_FALSE(ctx.find(0, std::span<const std::uint8_t>{}, 100));

    ProbeCtx based(src, 32000, 58000);  // offsets are relative to base; limit bounds the search
    // With base 32000 and limit 58000 the search covers 32000 to 90000: the match at 32766 is 766,
    // and the one at 90000 lies just past the limit.
    EXPECT_EQ(based.find(0, as_bytes(pat), std::numeric_limits<std::uint64_t>::max()), 766u);
    EXPECT_FALSE(based.find(767, as_bytes(pat), std::numeric_limits<std::uint64_t>::max()));
}

TEST(ProbeFind, UnreadableAreaEndsTheSearch) {
    std::string data(100000, 'a');
    data.replace(80000, 4, "WXYZ");
    MemReader src{std::string_view(data)};
    src.add_bad_range(40000, 40001);
    const std::string pat = "WXYZ";
    ProbeCtx ctx(src, 0, data.size());
    // The bad byte at 40000 comes before the match at 80000, so the search fails.
    EXPECT_FALSE(ctx.find(0, as_bytes(pat), data.size()));
    // The window of bytes() is untouched by find.
    ASSERT_TRUE(ctx.bytes(0, 4));
    const auto before = src.reads();
    ASSERT_TRUE(ctx.find(50000, as_bytes(pat), data.size()));
    ASSERT_TRUE(ctx.bytes(4, 4));
    // The one extra read is find's scan from 50000 to 80004, which fits in one chunk, while
    // bytes(4, 4) is served from the window read at 667.
    EXPECT_EQ(src.reads(), before + 1);
}

// Over bytes drawn from the pattern's own letters (so that its first bytes
// stand everywhere, whole or not), find gives the first place a naive
// comparison gives, for every length and from every start.
TEST(ProbeFind, GivesTheFirstWholeOccurrenceAmongNearMisses) {
    // A fixed seed makes every run draw the same data, lengths and starts.
    std::mt19937_64 rng(7);
    for (const std::string pat : {"P", "PK", "PK\x05\x06", "%%EOF", "aab"}) {
        for (int round = 0; round < 40; ++round) {
            std::string data(200 + rng() % 300, 'x');
            for (char& ch : data) ch = pat[rng() % pat.size()];
            MemReader src{std::string_view(data)};
            ProbeCtx ctx(src, 0, data.size());
            const std::uint64_t from = rng() % data.size();
            const auto at = data.find(pat, from);
            const auto got = ctx.find(from, as_bytes(pat), data.size());
            if (at == std::string::npos) {
                EXPECT_FALSE(got) << pat << " from " << from;
            } else {
                EXPECT_EQ(got, at) << pat << " from " << from;
            }
        }
    }
}

}  // namespace
}  // namespace mlr
