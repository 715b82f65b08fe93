// Ogg streams measured page by page.
#include <gtest/gtest.h>

#include "core/formats/format_functions.hpp"
#include "tests/core/formats/av_bytes.hpp"

namespace mlr {
namespace {

using namespace test;

// A page whose segment table is `lacing`, its body filled to match.
Bytes page(const Bytes& lacing) {
    // The page header is 27 bytes: "OggS", 22 zero bytes and the segment count. The lacing table
    // follows, then a body whose length is the sum of the lacing values.
    Bytes p = cat({text("OggS"), Bytes(22, 0), Bytes{static_cast<std::uint8_t>(lacing.size())}, lacing});
    std::size_t body = 0;
    for (const auto l : lacing) body += l;
    p.resize(p.size() + body, 0x3C);
    return p;
}

TEST(SizeOgg, FollowsTheChainOfPages) {
    const Bytes first = page({255, 255, 10});  // 27 + 3 + 520
    const Bytes second = page({});             // a page without segments is 27 bytes
    const Bytes full = page(Bytes(255, 255));  // the largest page: 27 + 255 + 255 × 255
    // {255, 255, 10} gives 27 + 3 + 520 = 550. A bad second capture pattern ends the walk after
    // the first page. A cut count (26 bytes) or a cut table (29 of 30 bytes) gives no size at all.
    const SizeCase cases[] = {
        {"one page", first, 550},
        {"three pages", cat({first, second, full}), 550 + 27 + 27 + 255 + 255 * 255},
        {"damaged second page", cat({first, text("OggT"), Bytes(40, 0)}), 550},
        {"not a page at all", text("OggZ and more bytes"), std::nullopt},
        {"segment count cut", Bytes(first.begin(), first.begin() + 26), std::nullopt},
        {"segment table cut", Bytes(first.begin(), first.begin() + 29), std::nullopt},
        {"second page's segment table cut", cat({first, Bytes(second.begin(), second.begin() + 26)}), std::nullopt},
    };
    expect_answers(size_ogg, cases);
}

TEST(SizeOgg, PageThatPassesTheLimitCountsWhole) {
    // page({100}) is 27 + 1 + 100 = 128 bytes and page({200}) is 228. A limit inside the second
    // page still counts it whole, while a limit at 128 stops before it.
    const Bytes file = cat({page({100}), page({200})});
    EXPECT_EQ(probe(size_ogg, file, 128 + 50), 128 + 228) << "the scan refuses a size past the limit";
    EXPECT_EQ(probe(size_ogg, file, 128), 128) << "a page ending at the limit ends the stream";
}

TEST(SizeOgg, WalksAtMost200000Pages) {
    // Each empty page is 27 bytes, and the 3 pages beyond the bound are not counted.
    EXPECT_EQ(probe(size_ogg, repeat(page({}), 200'003)), 200'000 * 27);
}

}  // namespace
}  // namespace mlr
