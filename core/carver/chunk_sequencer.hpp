#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// Which chunks a scan reads, and in what order it takes them: a whole read
// moves on by a chunk, a short one at damage steps past it (further each time
// the medium still gives nothing, then back to where it reads again), a chunk
// whose search was cut is followed by one that starts at the cut. The helper
// threads read and search ahead on the places this rule foresees; what a short
// read or a cut proves wrong is dropped, and the rule goes on from it.
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "core/carver/chunk_workers.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

// Reads `buf.size()` bytes at `pos` as one read_at would, keeping the bulk on
// whole sectors (see the definition).
Result<std::uint64_t> read_chunk(ReadAt& medium, std::uint64_t pos, std::span<std::uint8_t> buf);

// The place of each chunk, given what the reads before it gave; no threads.
class ChunkPlaces {
public:
    // Chunks of `chunk` bytes sharing `overlap` with the next, over [start, end).
    // `medium` is read a sector at a time to find where damage ends.
    ChunkPlaces(ReadAt& medium, std::uint64_t start, std::uint64_t end, std::uint64_t chunk, std::uint64_t overlap);

    enum class Taken { Scan, Skip, Failed };
    // False once the rule has reached the end (or a read failed).
    bool reading() const { return reading_; }
    // Past damage the step has grown: reads are made one at a time until one is whole.
    bool stepping() const { return step_ > sector_; }
    std::uint64_t pos() const { return pos_; }
    // The bytes the read at pos() asks for.
    std::uint64_t want() const;
    // What the read at pos() gave. Scan: `slot` now holds its place, size and
    // what the chunk before it examined; Skip: nothing to scan there, pos()
    // has moved on; Failed: the error is in `slot`, reading() is false.
    Taken take(ChunkSlot& slot, const Result<std::uint64_t>& got);
    // Goes back to `slot`, which was read (or searched) short of what the
    // rule had assumed, and takes what it really gave.
    Taken retake(ChunkSlot& slot, const Result<std::uint64_t>& got);

private:
    ReadAt& medium_;
    std::uint64_t end_, chunk_, overlap_, sector_;
    std::uint64_t pos_, data_end_ = 0, step_, last_bad_ = 0;
    bool reading_ = true;
};

// The chunks of one scan, read ahead on helper threads and handed back in the
// order of the medium. Owns the slots and the helpers that work on them.
class ChunkSequencer {
public:
    // `own` is the scan thread's reader. With `helpers_read`, the helpers
    // read the chunks (each through a reader of its own) while the rule
    // foresees whole reads; otherwise the scan's thread reads them, one at a
    // time, and the helpers only search. `job` reads (when asked) and searches
    // a slot, as ChunkWorkers runs it.
    ChunkSequencer(ReadAt& own, bool helpers_read, ChunkPlaces places, const ReadAheadPlan& plan, unsigned threads,
                   ChunkWorkers::Job job);
    ~ChunkSequencer();
    ChunkSequencer(const ChunkSequencer&) = delete;
    ChunkSequencer& operator=(const ChunkSequencer&) = delete;

    // The next chunk in order, searched, with any short read or cut applied;
    // its `error` set when the read failed there. Null at the end.
    ChunkSlot* next();
    // The chunk next() gave is done with.
    void release();
    // Drops what was read ahead (before the scan ends early).
    void drop_ahead();

private:
    void read_ahead();
    // Sends back to their slots whatever is queued after the front.
    void drop_after_front();

    ReadAt& own_;
    bool helpers_read_;
    ChunkPlaces places_;
    // The slots outlive the helpers, which may still be working on one.
    std::vector<std::unique_ptr<ChunkSlot>> slots_;
    std::deque<ChunkSlot*> idle_, queued_;
    ChunkWorkers workers_;
};

}  // namespace mlr
