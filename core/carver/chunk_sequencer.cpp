#include "core/carver/chunk_sequencer.hpp"

#include <algorithm>
#include <utility>

#include "core/checked.hpp"

namespace mlr {
namespace {

// Past an unreadable place the scan steps by a sector, then twice as far each
// time the medium still gives nothing, up to this: one bad sector costs one
// sector, a dead region a few reads.
constexpr std::uint64_t kMaxUnreadableStep = 64ull * 1024 * 1024;

// Between an unreadable sector at `bad` and a readable place at `good`, the
// first readable sector, by halving the gap (the damage is taken to be one
// piece): a few reads of one sector each, whatever the gap.
std::uint64_t first_readable_after(ReadAt& medium, std::uint64_t bad, std::uint64_t good, std::uint64_t sector) {
    std::vector<std::uint8_t> probe(sector);
    while (good - bad > sector) {
        const std::uint64_t mid = bad + std::max<std::uint64_t>((good - bad) / 2 / sector, 1) * sector;
        auto got = medium.read_at(mid, probe);
        if (got && *got > 0) good = mid;
        else bad = mid;
    }
    return good;
}

}  // namespace

// A source reads an aligned request straight into the caller's buffer, while
// the few bytes of overlap past it would otherwise send the whole chunk through
// its bounce buffer. A source stops a read at its first unreadable sector, so a
// short first part ends the read there, and a failure past the first byte is a
// short read, not an error.
Result<std::uint64_t> read_chunk(ReadAt& medium, std::uint64_t pos, std::span<std::uint8_t> buf) {
    const std::uint64_t sector = medium.sector_size();
    const std::uint64_t body = buf.size() / sector * sector;
    if (pos % sector != 0 || body == 0 || body == buf.size()) return medium.read_at(pos, buf);
    auto first = medium.read_at(pos, buf.first(body));
    if (!first || *first < body) return first;
    auto rest = medium.read_at(pos + body, buf.subspan(body));
    return body + (rest ? std::min<std::uint64_t>(*rest, buf.size() - body) : 0);
}

ChunkPlaces::ChunkPlaces(ReadAt& medium, std::uint64_t start, std::uint64_t end, std::uint64_t chunk,
                         std::uint64_t overlap)
    : medium_(medium),
      end_(end),
      chunk_(chunk),
      overlap_(overlap),
      sector_(std::max<std::uint64_t>(medium.sector_size(), 1)),
      pos_(start),
      step_(sector_),
      reading_(start < end) {}

std::uint64_t ChunkPlaces::want() const { return std::min(chunk_ + overlap_, end_ - pos_); }

ChunkPlaces::Taken ChunkPlaces::take(ChunkSlot& slot, const Result<std::uint64_t>& got) {
    if (!got) {
        // Reported when the scan reaches this chunk, as a scan made chunk
        // after chunk would (a stop before then hides it).
        slot.error = got.error();
        reading_ = false;
        return Taken::Failed;
    }
    const std::uint64_t n = std::min(*got, slot.want);
    // Nothing, or a sliver no longer than the overlap before the end: the
    // medium gives nothing at pos + n. Step past the sector that holds it,
    // further each time the medium still gives nothing, so that everything
    // readable after it is still scanned.
    if (n == 0 || (n <= overlap_ && pos_ + n < end_)) {
        const std::uint64_t bad = pos_ + n;
        last_bad_ = bad - bad % sector_;
        pos_ = saturating_add(last_bad_, step_);
        step_ = std::min(step_ * 2, std::max(kMaxUnreadableStep, sector_));
        reading_ = pos_ < end_;
        return Taken::Skip;
    }
    if (step_ > sector_) {
        // The growing step may have passed where the damage ends: find the
        // first readable sector after the last unreadable one and read on
        // from there.
        step_ = sector_;
        const std::uint64_t from = first_readable_after(medium_, last_bad_, pos_, sector_);
        if (from < pos_) {
            pos_ = from;
            return Taken::Skip;
        }
    }
    slot.pos = pos_;
    slot.n = n;
    slot.examined_until = data_end_;
    slot.error.reset();
    data_end_ = pos_ + n;
    if (n <= overlap_) {
        reading_ = false;  // the scan could not advance
    } else {
        pos_ += n - overlap_;
        reading_ = pos_ < end_;
    }
    return Taken::Scan;
}

ChunkPlaces::Taken ChunkPlaces::retake(ChunkSlot& slot, const Result<std::uint64_t>& got) {
    pos_ = slot.pos;
    data_end_ = slot.examined_until;
    step_ = sector_;  // a chunk was read here: no damage being stepped over
    reading_ = true;
    return take(slot, got);
}

ChunkSequencer::ChunkSequencer(ReadAt& own, bool helpers_read, ChunkPlaces places, const ReadAheadPlan& plan,
                               unsigned threads, ChunkWorkers::Job job)
    : own_(own), helpers_read_(helpers_read), places_(std::move(places)), workers_(threads, std::move(job)) {
    for (std::uint64_t i = 0; i < plan.depth; ++i) {
        slots_.push_back(std::make_unique<ChunkSlot>());
        slots_.back()->buf = make_chunk_buffer(plan.slot_bytes);
        idle_.push_back(slots_.back().get());
    }
}

ChunkSequencer::~ChunkSequencer() { drop_ahead(); }

// Hands out the chunks that come next while slots are free. After whole reads
// the next place is known before the read is made: the helpers read ahead
// there; a short read (seen in order, in next()) drops what was read after it.
// Past damage, this thread reads one chunk at a time until the reads are whole
// again.
void ChunkSequencer::read_ahead() {
    while (places_.reading() && !idle_.empty()) {
        ChunkSlot& slot = *idle_.front();
        slot.want = places_.want();
        slot.short_read = false;
        slot.cut = false;
        if (helpers_read_ && !places_.stepping()) {
            slot.read_by_helper = true;
            places_.take(slot, slot.want);  // as if it came whole
        } else {
            slot.read_by_helper = false;
            slot.pos = places_.pos();
            const auto t = places_.take(slot, read_chunk(own_, slot.pos, {slot.buf.get(), slot.want}));
            if (t == ChunkPlaces::Taken::Skip) continue;
            if (t == ChunkPlaces::Taken::Failed) {
                idle_.pop_front();
                queued_.push_back(&slot);
                return;
            }
        }
        idle_.pop_front();
        queued_.push_back(&slot);
        workers_.submit(slot);
    }
}

ChunkSlot* ChunkSequencer::next() {
    for (;;) {
        read_ahead();
        if (queued_.empty()) return nullptr;
        ChunkSlot& slot = *queued_.front();
        ChunkWorkers::wait_searched(slot);
        if (slot.short_read) {
            // The reads ahead of it assumed a whole read: they go, and the
            // rule goes on from what this one gave.
            ChunkWorkers::wait(slot);
            drop_after_front();
            slot.short_read = false;
            const auto t =
                places_.retake(slot, slot.error ? Result<std::uint64_t>(*slot.error) : Result<std::uint64_t>(slot.n));
            if (t == ChunkPlaces::Taken::Skip) {
                queued_.pop_front();
                idle_.push_front(&slot);
                continue;
            }
            if (t == ChunkPlaces::Taken::Scan) {
                slot.read_by_helper = false;
                workers_.submit(slot);
                ChunkWorkers::wait_searched(slot);
            }
        }
        if (slot.cut) {
            // The chunks handed out after it assumed it whole: they go, and
            // the rule goes on from where its search stopped.
            drop_after_front();
            places_.retake(slot, slot.n);
        }
        return &slot;
    }
}

void ChunkSequencer::release() {
    ChunkSlot* slot = queued_.front();
    queued_.pop_front();
    ChunkWorkers::wait(*slot);
    idle_.push_back(slot);
}

void ChunkSequencer::drop_after_front() {
    ChunkSlot* front = queued_.front();
    queued_.pop_front();
    drop_ahead();
    queued_.push_front(front);
}

// The helpers are told to drop what they have not begun, and the slots come back.
void ChunkSequencer::drop_ahead() {
    for (ChunkSlot* s : queued_) s->abandoned.store(true, std::memory_order_relaxed);
    for (ChunkSlot* s : queued_) {
        ChunkWorkers::wait(*s);
        idle_.push_back(s);
    }
    queued_.clear();
}

}  // namespace mlr
