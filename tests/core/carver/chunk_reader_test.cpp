// A candidate's reads that fall inside the scan's chunk are served from the
// chunk itself, not copied; those that reach past it read the medium, and
// every answer is the medium's bytes.
#include "core/carver/chunk_reader.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/probe.hpp"
#include "support/mem_reader.hpp"

namespace mlr {
namespace {

using test::MemReader;

TEST(ChunkReader, ReadsInsideTheChunkAreServedWithoutACopy) {
    std::vector<std::uint8_t> bytes(200'000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    MemReader medium(bytes);
    constexpr std::uint64_t kPos = 70'000, kLen = 65'536;
    const std::span<const std::uint8_t> chunk(bytes.data() + kPos, kLen);
    struct Case {
        std::string name;
        std::uint64_t base, off, len;
        bool in_chunk;
    };
    const Case cases[] = {
        {"at the chunk's start", kPos, 0, 4, true},
        {"to the chunk's last byte", kPos, kLen - 16, 16, true},
        {"across the chunk's end", kPos, kLen - 2, 4, false},
        {"before the chunk", kPos - 10, 0, 4, false},
        {"a window's worth inside", kPos + 100, 200, 60'000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkReader served(medium);
        served.set_chunk(kPos, chunk);
        ProbeScratch scratch;
        ProbeCtx ctx(served, c.base, 100'000, scratch);
        const auto got = ctx.bytes(c.off, c.len);
        ASSERT_TRUE(got);
        EXPECT_TRUE(std::equal(got->begin(), got->end(), bytes.begin() + static_cast<long>(c.base + c.off)));
        const bool points_into_chunk = got->data() >= chunk.data() && got->data() < chunk.data() + chunk.size();
        EXPECT_EQ(points_into_chunk, c.in_chunk);
    }
    // A search inside the chunk reads nothing from the medium.
    ChunkReader served(medium);
    served.set_chunk(kPos, chunk);
    ProbeScratch scratch;
    ProbeCtx ctx(served, kPos, 100'000, scratch);
    const std::uint8_t pattern[] = {bytes[kPos + 5000], bytes[kPos + 5001], bytes[kPos + 5002], bytes[kPos + 5003]};
    const std::uint64_t reads = medium.reads();
    const auto at = ctx.find(4000, pattern, 2000);
    ASSERT_TRUE(at);
    EXPECT_LE(*at, 5000u);
    EXPECT_TRUE(std::equal(std::begin(pattern), std::end(pattern), bytes.begin() + static_cast<long>(kPos + *at)));
    EXPECT_EQ(medium.reads(), reads);
}

}  // namespace
}  // namespace mlr
