// The candidates of a scan's chunks taken in order, whatever the helpers
// decided ahead: a hit hides what lies inside it when nested files are
// skipped (a capped one hides nothing), a candidate the helper passed over is
// decided here, the hit limit ends the scan at its last hit, and progress is
// reported after each chunk (a false answer stops).
#include "core/carver/in_order_decider.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/carver/candidate.hpp"
#include "core/carver/scan_rows.hpp"
#include "support/mem_reader.hpp"

namespace mlr {
namespace {

using test::Image;
using test::MemReader;

constexpr std::uint64_t kSize = 20'000;
enum : std::uint32_t { kTiff = 0, kFlv = 1 };
const std::uint8_t kFlvMagic[] = {0x46, 0x4C, 0x56, 0x01};

// A candidate of the fixture, with what a helper said of it.
struct Candidate {
    std::uint32_t entry;
    std::uint64_t offset;
    std::uint8_t verdict;
};
constexpr std::uint8_t F = ChunkSlot::kFound, P = ChunkSlot::kPassedOver, R = ChunkSlot::kRejected;

struct Chunk {
    std::uint64_t pos, n;
    std::vector<Candidate> candidates;
};

// TIFF-like files sized by their header: 0+1000, 100+50 inside it, 1005+20
// inside a capped FLV at 1000, 2500+2000 in the second chunk with 3500+100
// (passed over by its helper, which took it to be inside 2500) and 4000+30
// inside it. Nothing is at 1500.
const Chunk kChunks[] = {
    {0, 2000, {{kTiff, 0, F}, {kTiff, 100, F}, {kFlv, 1000, F}, {kTiff, 1005, F}, {kTiff, 1500, R}}},
    {1997, 8000, {{kTiff, 2500, F}, {kTiff, 3500, P}, {kTiff, 4000, F}}},
};

Image fixture() {
    Image img(kSize);
    for (const auto& [at, len] : {std::pair<std::uint64_t, std::uint32_t>{0, 1000}, {100, 50}, {1005, 20},
                                  {2500, 2000}, {3500, 100}, {4000, 30}})
        img.put(at, test::kTiffLeMagic).put_u32le(at + 12, len);
    img.put(1000, kFlvMagic);
    return img;
}

// The slot a helper hands over: searched, every verdict given, the hits it found.
std::unique_ptr<ChunkSlot> searched_slot(const Chunk& c, const std::vector<FormatSpec>& rows, MemReader& medium) {
    auto slot = std::make_unique<ChunkSlot>();
    slot->buf = make_chunk_buffer(c.n);
    const auto got = medium.read_at(c.pos, {slot->buf.get(), c.n});
    slot->pos = c.pos;
    slot->n = got ? *got : 0;
    for (std::uint32_t i = 0; i < c.candidates.size(); ++i) {
        const Candidate& k = c.candidates[i];
        const FormatSpec& row = rows[k.entry];
        slot->matches.push_back(
            {static_cast<std::uint32_t>(k.offset + row.magic_offset + row.magic.size() - c.pos), k.entry});
        slot->verdicts.push_back(k.verdict);
        if (k.verdict == F) {
            auto hit = decide_candidate(row, medium, k.offset);
            EXPECT_TRUE(hit) << k.offset;
            if (hit) slot->found.emplace_back(i, *hit);
        }
    }
    ChunkWorkers::mark_decided(*slot, static_cast<std::uint32_t>(c.candidates.size()));
    return slot;
}

struct DeciderCase {
    std::string name;
    bool skip_nested;
    std::uint64_t max_results;
    int reports_before_stop;  // -1: never stops
    std::string want_hits;    // "offset+size" in the order taken
    std::vector<InOrderDecider::Outcome> want_outcomes;
    std::vector<std::uint64_t> want_reports;  // bytes_done
    std::uint64_t want_hint;
};

TEST(InOrderDecider, CoveredUntilPassedOverLimitAndProgress) {
    using O = InOrderDecider::Outcome;
    const DeciderCase cases[] = {
        {"nested files kept", false, 0, -1, "0+1000 100+50 1000+5000 1005+20 2500+2000 3500+100 4000+30",
         {O::Next, O::Next}, {2000, 9997}, 4500},
        // 100 lies inside 0+1000, 3500 and 4000 inside 2500+2000; the capped
        // FLV hides nothing, so 1005 and 2500 are still taken.
        {"nested files skipped", true, 0, -1, "0+1000 1000+5000 1005+20 2500+2000", {O::Next, O::Next},
         {2000, 9997}, 4500},
        {"the limit within the first chunk", true, 3, -1, "0+1000 1000+5000 1005+20", {O::Limit}, {}, 1025},
        {"the limit reached by a candidate decided here", false, 6, -1,
         "0+1000 100+50 1000+5000 1005+20 2500+2000 3500+100", {O::Next, O::Limit}, {2000}, 4500},
        {"a stop after the first chunk", false, 0, 1, "0+1000 100+50 1000+5000 1005+20", {O::Stopped}, {2000},
         1025},
    };
    Image img = fixture();
    MemReader medium(img.bytes);
    FormatSpec flv = test::row("flv", kFlvMagic, 64, 5000);
    const std::vector<FormatSpec> rows = {test::header_row("tiff_le", test::kTiffLeMagic), flv};
    for (const DeciderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScanOptions o;
        o.skip_nested = c.skip_nested;
        o.max_results = c.max_results;
        std::vector<std::uint64_t> reports;
        const ProgressCallback progress = [&](const ProgressUpdate& u) {
            reports.push_back(u.bytes_done);
            EXPECT_EQ(u.bytes_total, kSize);
            return c.reports_before_stop < 0 || static_cast<int>(reports.size()) < c.reports_before_stop;
        };
        SharedProbeMemos memos;
        InOrderDecider decider(rows, medium, o, kSize, progress, memos);
        std::vector<O> outcomes;
        for (const Chunk& chunk : kChunks) {
            auto slot = searched_slot(chunk, rows, medium);
            outcomes.push_back(decider.decide(*slot));
            if (outcomes.back() != O::Next) break;
        }
        std::string hits;
        for (const Hit& h : decider.hits())
            hits += (hits.empty() ? "" : " ") + std::to_string(h.offset) + "+" + std::to_string(h.size);
        EXPECT_EQ(hits, c.want_hits);
        EXPECT_EQ(outcomes, c.want_outcomes);
        EXPECT_EQ(reports, c.want_reports);
        EXPECT_EQ(decider.covered_hint().load(), c.want_hint);
    }
}

}  // namespace
}  // namespace mlr
