// The cluster allocation bitmap shared by the NTFS and exFAT readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/fs/allocation_bitmap.hpp"

namespace mlr {
namespace {

std::vector<std::uint8_t> with_bits(std::size_t bytes, std::initializer_list<std::uint64_t> set) {
    std::vector<std::uint8_t> out(bytes, 0);
    for (std::uint64_t k : set) out[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
    return out;
}

TEST(AllocationBitmap, AnswersForOneClusterAndForRuns) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint64_t first, end;
        bool any;
    };
    const auto edges = with_bits(4, {7, 8, 23});
    const Case cases[] = {
        {"last bit of a byte", edges, 7, 8, true},
        {"first bit of the next byte", edges, 8, 9, true},
        {"a run that stops just before a set bit", edges, 9, 23, false},
        {"a run that ends on a set bit", edges, 9, 24, true},
        {"a run that starts past the last set bit", edges, 24, 32, false},
        {"empty run", edges, 8, 8, false},
        {"reversed run", edges, 20, 3, false},
        {"a run crossing the end of the bitmap, free inside", with_bits(2, {3}), 10, 100, false},
        {"a run crossing the end of the bitmap, set inside", with_bits(2, {15}), 10, 100, true},
        {"a run up to the largest cluster number", with_bits(2, {15}), 15, UINT64_MAX, true},
        {"a run wholly past the end", with_bits(2, {15}), 16, UINT64_MAX, false},
        {"a bitmap shorter than the volume: free past its bytes", with_bits(1, {0}), 1, 1000, false},
        {"a bitmap shorter than the volume: set inside", with_bits(1, {7}), 1, 1000, true},
        {"empty bitmap", {}, 0, UINT64_MAX, false},
    };
    for (const Case& c : cases) {
        const AllocationBitmap bitmap(c.bytes);
        EXPECT_EQ(bitmap.clusters(), c.bytes.size() * 8) << c.what;
        EXPECT_EQ(bitmap.any_allocated(c.first, c.end), c.any) << c.what;
        bool one_by_one = false;
        for (std::uint64_t k = c.first; k < std::min<std::uint64_t>(c.end, 64); ++k) one_by_one |= bitmap.allocated(k);
        EXPECT_EQ(one_by_one, c.any) << c.what << " (cluster by cluster)";
    }
}

// The next cluster in use, or free, from a point: against a cluster-by-cluster
// search, over bitmaps with whole blocks set and clear, single bits, and ends
// past the loaded bytes.
TEST(AllocationBitmap, FindsTheNextSetOrClearBit) {
    std::vector<std::uint8_t> bytes(3000, 0);
    std::fill(bytes.begin() + 512, bytes.begin() + 1536, 0xFF);  // two whole blocks in use
    bytes[1536] = 0x7F;
    bytes[2047] = 0x10;
    bytes[2999] = 0x80;
    const AllocationBitmap bitmap(bytes);
    const std::uint64_t n = bitmap.clusters();
    const std::uint64_t starts[] = {0, 1, 7, 4095, 4096, 4097, 12287, 12288, 12294, 12295, 16000, 16380, 23999, n, n + 5};
    const std::uint64_t ends[] = {0, 5, 4096, 12290, 16400, n, n + 100};
    for (const bool set : {true, false})
        for (const std::uint64_t from : starts)
            for (const std::uint64_t end : ends) {
                std::uint64_t want = end;
                for (std::uint64_t k = from; k < end; ++k)
                    if (bitmap.allocated(k) == set) {
                        want = k;
                        break;
                    }
                std::uint64_t budget = 1'000'000;
                EXPECT_EQ(bitmap.find(set, from, end, budget), want) << set << " " << from << " " << end;
            }
    // Whole blocks cost one step each, then one per bit up to the answer; a
    // spent budget gives nothing.
    std::uint64_t budget = 10;
    EXPECT_EQ(bitmap.find(false, 4096, n, budget), 12295u);
    budget = 9;
    EXPECT_EQ(bitmap.find(false, 4096, n, budget), std::nullopt);
}

TEST(AllocationBitmap, BytesForAVolume) {
    struct Case {
        std::uint64_t clusters, bytes;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {1000, 125}, {1001, 126},
                          {std::uint64_t{1} << 32, std::uint64_t{1} << 29}, {UINT64_MAX, std::uint64_t{1} << 61}};
    for (const Case& c : cases) EXPECT_EQ(AllocationBitmap::bytes_for(c.clusters), c.bytes) << c.clusters;
}

// The block summary gives the answers of the bit-by-bit test (some, how many,
// every one in use) for runs that start, end or pass across block and byte
// boundaries, on a mostly free bitmap and on its mostly used complement.
TEST(AllocationBitmap, RangeAnswersMatchTheBitTestOnEveryRange) {
    for (std::size_t size : {2000u, 1999u, 512u})
        for (const bool mostly_used : {false, true}) {
            std::vector<std::uint8_t> bits(size, 0);
            for (std::uint64_t k : {3u, 4095u, 4096u, 9000u, 15'991u, 15'999u})
                if (k / 8 < size) bits[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
            if (mostly_used)
                for (auto& b : bits) b = static_cast<std::uint8_t>(~b);
            const AllocationBitmap bitmap(bits);
            for (std::uint64_t first = 0; first < 16'100; first += 97)
                for (std::uint64_t len : {1u, 7u, 600u, 4097u, 9000u}) {
                    std::uint64_t set = 0;
                    for (std::uint64_t k = first; k < first + len && k / 8 < size; ++k) set += (bits[k / 8] >> (k % 8)) & 1;
                    SCOPED_TRACE(std::to_string(first) + "+" + std::to_string(len) + " of " + std::to_string(size));
                    ASSERT_EQ(bitmap.any_allocated(first, first + len), set != 0);
                    ASSERT_EQ(bitmap.count_allocated(first, first + len), set);
                    ASSERT_EQ(bitmap.all_allocated(first, first + len), set == len);
                }
        }
    EXPECT_FALSE(AllocationBitmap(std::vector<std::uint8_t>(4, 0xFF)).all_allocated(5, 5)) << "an empty run";
    EXPECT_FALSE(AllocationBitmap(std::vector<std::uint8_t>(4, 0xFF)).all_allocated(30, 40)) << "past the end";
}

}  // namespace
}  // namespace mlr
