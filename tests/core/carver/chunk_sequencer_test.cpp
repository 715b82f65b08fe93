// Where the scan reads each chunk: whole reads move on by a chunk less the
// overlap, damage is stepped over and then gone back to where the medium reads
// again, a cut chunk is followed by one from its cut, a failed read ends the
// sequence. Read ahead by helpers or in one stream, the places are the same.
#include "core/carver/chunk_sequencer.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/mem_reader.hpp"

namespace mlr {
namespace {

using test::MemReader;

constexpr std::uint64_t kChunk = 4096, kOverlap = 3;

struct Place {
    std::uint64_t pos, n, examined_until;
    bool operator==(const Place&) const = default;
};

void PrintTo(const Place& p, std::ostream* os) { *os << p.pos << "+" << p.n << " (after " << p.examined_until << ")"; }

struct SequencerCase {
    std::string name;
    std::uint64_t size;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bad;
    std::uint64_t fail_from = UINT64_MAX;
    std::map<std::uint64_t, std::uint64_t> cuts;  // chunk place → where its search stops
    std::vector<Place> want;
    bool fails = false;
};

struct Sequence {
    std::vector<Place> places;
    bool failed = false;
};

// The places the sequencer hands out in order; a search cuts the chunks the
// case names.
Sequence run(const SequencerCase& c, bool helpers_read) {
    MemReader medium(std::vector<std::uint8_t>(c.size, 0x55));
    for (const auto& [from, to] : c.bad) medium.add_bad_range(from, to);
    medium.fail_positioning_from(c.fail_from);
    constexpr unsigned kThreads = 2;
    std::vector<std::unique_ptr<MemReader>> readers;
    for (unsigned i = 0; i <= kThreads; ++i) readers.push_back(std::make_unique<MemReader>(medium));
    const ReadAheadPlan plan = plan_read_ahead(c.size, kChunk, kOverlap, kThreads);
    ChunkSequencer chunks(medium, helpers_read, ChunkPlaces(medium, 0, c.size, kChunk, kOverlap), plan, kThreads,
                          [&](ChunkSlot& slot, unsigned w) {
                              if (slot.read_by_helper) {
                                  auto got = read_chunk(*readers[w], slot.pos, {slot.buf.get(), slot.want});
                                  if (!got) slot.error = got.error();
                                  else slot.n = *got;
                                  if (!got || slot.n != slot.want) {
                                      slot.short_read = true;
                                      return;
                                  }
                              }
                              slot.matches.clear();
                              if (const auto cut = c.cuts.find(slot.pos); cut != c.cuts.end()) {
                                  slot.n = cut->second;
                                  slot.cut = true;
                              }
                              ChunkWorkers::mark_searched(slot);
                              ChunkWorkers::mark_decided(slot, 0);
                          });
    Sequence s;
    while (ChunkSlot* slot = chunks.next()) {
        if (slot->error) {
            s.failed = true;
            break;
        }
        s.places.push_back({slot->pos, slot->n, slot->examined_until});
        chunks.release();
    }
    return s;
}

TEST(ChunkSequencer, PlacesAfterWholeReadsDamageCutsAndFailures) {
    const SequencerCase cases[] = {
        {"whole reads, the last chunk no longer than the overlap", 10'000, {}, UINT64_MAX, {},
         {{0, 4099, 0}, {4096, 4099, 4099}, {8192, 1808, 8195}, {9997, 3, 10'000}}},
        // The read at 4096 stops at the bad byte; the next one, from 4997,
        // gives no more than the overlap: the step passes the sector that
        // holds it.
        {"one bad byte: stepped past its sector", 10'000, {{5000, 5001}}, UINT64_MAX, {},
         {{0, 4099, 0}, {4096, 904, 4099}, {5120, 4099, 5000}, {9216, 784, 9219}, {9997, 3, 10'000}}},
        // Steps of 512, 1024, ... 8192 reach 20480; the damage ended at 17000:
        // back by halves to its first readable sector.
        {"dead region: the growing step goes back to where reads resume", 24'000, {{4608, 17'000}}, UINT64_MAX, {},
         {{0, 4099, 0}, {4096, 512, 4099}, {17'408, 4099, 4608}, {21'504, 2496, 21'507}, {23'997, 3, 24'000}}},
        // The chunk at 4096 is searched only to 1000 bytes: the next one
        // starts there, less the overlap, and examines what follows it.
        {"a cut chunk: the next starts at the cut", 12'000, {}, UINT64_MAX, {{4096, 1000}},
         {{0, 4099, 0}, {4096, 1000, 4099}, {5093, 4099, 5096}, {9189, 2811, 9192}, {11'997, 3, 12'000}}},
        {"a cut chunk after damage", 24'000, {{4608, 17'000}}, UINT64_MAX, {{17'408, 700}},
         {{0, 4099, 0}, {4096, 512, 4099}, {17'408, 700, 4608}, {18'105, 4099, 18'108}, {22'201, 1799, 22'204},
          {23'997, 3, 24'000}}},
        // Past 6000 the medium cannot be positioned: the chunk at 4096 is
        // short (its last bytes failed), the read after it fails.
        {"a read that fails ends the sequence", 12'000, {}, 6000, {}, {{0, 4099, 0}, {4096, 4096, 4099}}, true},
    };
    for (const SequencerCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool helpers_read : {false, true}) {
            SCOPED_TRACE(helpers_read ? "read ahead by helpers" : "read in one stream");
            const Sequence got = run(c, helpers_read);
            EXPECT_EQ(got.places, c.want);
            EXPECT_EQ(got.failed, c.fails);
        }
    }
}

}  // namespace
}  // namespace mlr
