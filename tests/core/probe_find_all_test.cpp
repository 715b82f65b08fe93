// Every occurrence of a pattern over a long stretch, searched by several
// threads in pieces: the same list, in order, as one search from the start,
// whatever the pieces' seams, the count limit, the context's base and limit,
// or a medium that stops giving bytes part-way.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/probe.hpp"
#include "support/sizes.hpp"

namespace mlr {
namespace {

using test::kKiB;
using test::kMiB;
const std::uint8_t kSig[] = {0x50, 0x4B, 0x05, 0x06};

// A large medium of zeros holding a few planted patterns, made on demand, so
// that each thread's reader costs nothing; reads stop short at `stop_at`.
class PlantedReader final : public ReadAt {
public:
    PlantedReader(std::uint64_t size, std::vector<std::uint64_t> at, std::uint64_t stop_at, bool parallel)
        : size_(size), at_(std::move(at)), stop_at_(stop_at), parallel_(parallel) {}
    Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        if (offset >= std::min(size_, stop_at_)) return std::uint64_t{0};
        const std::uint64_t n = std::min<std::uint64_t>(buf.size(), std::min(size_, stop_at_) - offset);
        std::memset(buf.data(), 0, n);
        for (std::uint64_t p : at_)
            for (std::uint64_t i = 0; i < sizeof kSig; ++i)
                if (p + i >= offset && p + i < offset + n) buf[p + i - offset] = kSig[i];
        return n;
    }
    std::uint64_t size() const override { return size_; }
    std::uint32_t sector_size() const override { return 512; }
    std::unique_ptr<ReadAt> parallel_reader() const override {
        return parallel_ ? std::make_unique<PlantedReader>(size_, at_, stop_at_, parallel_) : nullptr;
    }

private:
    std::uint64_t size_;
    std::vector<std::uint64_t> at_;
    std::uint64_t stop_at_;
    bool parallel_;
};

struct FindAllCase {
    std::string name;
    std::uint64_t base, limit, from, max_len;
    std::size_t max_count;
    std::uint64_t stop_at;             // absolute: reads give nothing from here
    std::vector<std::uint64_t> want;   // relative
    std::uint64_t want_to;             // relative
    bool want_short;
};

TEST(ProbeFindAll, EveryOccurrenceInOrderAcrossThePiecesOfALongStretch) {
    constexpr std::uint64_t kSize = 100 * kMiB;
    // Whatever the number of threads, some lie on the seams of their pieces
    // (a half, thirds, quarters of the stretch): planted across each.
    std::vector<std::uint64_t> planted = {1 * kMiB, 1 * kMiB + 4, 1 * kMiB + 8, 20 * kMiB + 7, kSize - 4};
    for (std::uint64_t parts : {2, 3, 4, 5, 6, 7, 8})
        for (std::uint64_t k = 1; k < parts; ++k) planted.push_back(kSize * k / parts - 2);
    std::sort(planted.begin(), planted.end());
    planted.erase(std::unique(planted.begin(), planted.end()), planted.end());
    // Those lying whole in [lo, hi), relative to `base`.
    const auto all_from = [&](std::uint64_t base, std::uint64_t lo, std::uint64_t hi) {
        std::vector<std::uint64_t> out;
        for (std::uint64_t p : planted)
            if (p >= base + lo && p + sizeof kSig <= base + hi) out.push_back(p - base);
        return out;
    };
    const FindAllCase cases[] = {
        {"the whole medium", 0, kSize, 0, kSize, 1000, UINT64_MAX, all_from(0, 0, kSize), kSize, false},
        {"from a base, within a limit that cuts the last one", 1 * kMiB + 1, kSize - 1 * kMiB - 3, 0, UINT64_MAX, 1000,
         UINT64_MAX, all_from(1 * kMiB + 1, 0, kSize - 1 * kMiB - 3), kSize - 1 * kMiB - 3, false},
        {"from an offset, for a length", 0, kSize, 1 * kMiB + 1, 80 * kMiB, 1000, UINT64_MAX,
         all_from(0, 1 * kMiB + 1, 81 * kMiB + 1), 81 * kMiB + 1, false},
        // Three in the first megabyte and more later: the fourth ends the list
        // just before it could lie whole.
        {"the count limit", 0, kSize, 0, kSize, 3, UINT64_MAX, {1 * kMiB, 1 * kMiB + 4, 1 * kMiB + 8},
         planted[3] + sizeof kSig - 1, false},
        {"the medium stops giving bytes", 0, kSize, 0, kSize, 1000, 60 * kMiB, all_from(0, 0, 60 * kMiB), 60 * kMiB,
         true},
        {"nothing at all", 2 * kMiB, 10 * kMiB, 0, UINT64_MAX, 1000, UINT64_MAX, {}, 10 * kMiB, false},
    };
    for (const FindAllCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool parallel : {true, false}) {
            SCOPED_TRACE(parallel ? "readers for other threads" : "one reader");
            PlantedReader medium(kSize, planted, c.stop_at, parallel);
            ProbeCtx ctx(medium, c.base, c.limit);
            const ProbeCtx::Occurrences got = ctx.find_all(c.from, kSig, c.max_len, c.max_count);
            EXPECT_EQ(got.at, c.want);
            EXPECT_EQ(got.to, c.want_to);
            EXPECT_EQ(got.short_read, c.want_short);
        }
    }
}

}  // namespace
}  // namespace mlr
