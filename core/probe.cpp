#include "core/probe.hpp"

#include <emmintrin.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "core/byte_order.hpp"

namespace mlr {

namespace {

// The first place in `data` where `pattern` stands whole. Places are tried
// where its first two bytes stand, sixteen at a time: a lone first byte (the
// "P" of ZIP's signatures) is common in programs and text.
const std::uint8_t* first_occurrence(std::span<const std::uint8_t> data, std::span<const std::uint8_t> pattern) {
    const std::size_t plen = pattern.size(), n = data.size();
    if (n < plen) return nullptr;
    const std::uint8_t* d = data.data();
    std::size_t i = 0;
    if (plen >= 2) {
        const __m128i first = _mm_set1_epi8(static_cast<char>(pattern[0]));
        const __m128i second = _mm_set1_epi8(static_cast<char>(pattern[1]));
        // A block of sixteen places reads one byte past its last place, which
        // a pattern of two bytes or more covers.
        for (; i + 16 <= n - plen + 1; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
            auto mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
            for (; mask != 0; mask &= mask - 1) {
                const std::uint8_t* p = d + i + static_cast<unsigned>(__builtin_ctz(mask));
                if (std::memcmp(p, pattern.data(), plen) == 0) return p;
            }
        }
    }
    const std::uint8_t* last = d + (n - plen);  // last place a whole pattern fits
    for (const std::uint8_t* p = d + i; p <= last;) {
        p = static_cast<const std::uint8_t*>(std::memchr(p, pattern[0], static_cast<std::size_t>(last - p + 1)));
        if (p == nullptr) break;
        if (std::memcmp(p, pattern.data(), plen) == 0) return p;
        ++p;
    }
    return nullptr;
}

// Below this much a search is not worth sharing out between threads.
constexpr std::uint64_t kParallelSearchPiece = 8ull << 20;
constexpr unsigned kMaxSearchThreads = 8;

// The processors this process may run on (taskset, a container's share).
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

// The occurrences that begin before `begins_by` and lie whole in [a, e)
// (absolute), read through `r`, at most `max_count` of them. Reads after the
// first start on a boundary of 4 KiB and keep the last bytes of the read
// before them: a medium reads whole sectors straight into the buffer.
ProbeCtx::Occurrences search_piece(ReadAt& r, std::uint64_t a, std::uint64_t begins_by, std::uint64_t e,
                                   std::span<const std::uint8_t> pattern, std::size_t max_count) {
    constexpr std::uint64_t kAlign = 4096;
    const std::uint64_t plen = pattern.size(), block = ProbeCtx::kMaxSearchPiece;
    ProbeCtx::Occurrences out;
    // Never zero-filled: only what the reads gave is looked at.
    const auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(plen - 1 + block);
    std::uint64_t carried = 0;  // bytes kept before the read, which lie just before `pos`
    for (std::uint64_t pos = a; pos < e;) {
        const std::uint64_t chunk = std::min(e - pos, block - pos % kAlign);
        auto got = r.read_at(pos, std::span<std::uint8_t>(buf.get() + carried, chunk));
        const std::uint64_t n = got ? std::min(*got, chunk) : 0;
        const std::uint64_t held = carried + n, held_at = pos - carried;
        std::span<const std::uint8_t> rest(buf.get(), held);
        while (const std::uint8_t* p = first_occurrence(rest, pattern)) {
            const std::uint64_t at = held_at + static_cast<std::uint64_t>(p - buf.get());
            if (at >= begins_by) {
                out.to = e;
                return out;
            }
            if (out.at.size() == max_count) {
                out.to = at + plen - 1;  // the first one left out does not lie whole before it
                return out;
            }
            out.at.push_back(at);
            rest = rest.subspan(static_cast<std::size_t>(p - rest.data()) + 1);
        }
        if (n < chunk) {
            out.to = pos + n;
            out.short_read = true;
            return out;
        }
        pos += n;
        carried = std::min(plen - 1, held);
        std::memmove(buf.get(), buf.get() + held - carried, carried);
    }
    out.to = e;
    return out;
}

}  // namespace

ProbeCtx::Occurrences ProbeCtx::find_all(std::uint64_t from, std::span<const std::uint8_t> pattern,
                                         std::uint64_t max_len, std::size_t max_count) {
    const std::uint64_t plen = pattern.size();
    const std::uint64_t reach =
        from > std::numeric_limits<std::uint64_t>::max() - max_len ? std::numeric_limits<std::uint64_t>::max()
                                                                    : from + max_len;
    const std::uint64_t end = std::min(reach, limit_);
    if (plen == 0 || from >= end || end - from < plen) return {{}, std::max(from, end), false};
    const std::uint64_t a = base_ + from, e = base_ + end;

    // The stretch in as many pieces as there are threads; each piece reads
    // the few bytes past its end that an occurrence beginning in it may need.
    const unsigned wanted = static_cast<unsigned>(std::clamp<std::uint64_t>(
        (e - a) / kParallelSearchPiece, 1, std::min(usable_cores(), kMaxSearchThreads)));
    std::vector<std::unique_ptr<ReadAt>> readers;
    for (unsigned i = 1; i < wanted; ++i) {
        readers.push_back(source_->parallel_reader());
        if (!readers.back()) {
            readers.clear();
            break;
        }
    }
    const std::uint64_t pieces = readers.size() + 1;
    const std::uint64_t step = (e - a + pieces - 1) / pieces;
    std::vector<Occurrences> found(pieces);
    const auto search = [&](std::uint64_t i) {
        const std::uint64_t pa = a + i * step, begins_by = std::min(pa + step, e);
        ReadAt& r = i == 0 ? *source_ : *readers[i - 1];
        found[i] = search_piece(r, pa, begins_by, std::min(begins_by + plen - 1, e), pattern, max_count);
    };
    std::vector<std::thread> threads;
    for (std::uint64_t i = 1; i < pieces; ++i) {
        try {
            threads.emplace_back(search, i);
        } catch (const std::system_error&) {
            search(i);  // no thread to be had: this one searches it
        }
    }
    search(0);
    for (auto& t : threads) t.join();

    // The pieces in order, up to the first that did not reach its end.
    Occurrences out;
    out.to = e;
    const auto relative = [&] {
        for (std::uint64_t& at : out.at) at -= base_;
        out.to -= base_;
        return out;
    };
    for (std::uint64_t i = 0; i < pieces; ++i) {
        const Occurrences& f = found[i];
        for (std::uint64_t at : f.at) {
            if (out.at.size() == max_count) {
                out.to = at + plen - 1;
                return relative();
            }
            out.at.push_back(at);
        }
        if (f.to < std::min(a + i * step + step + plen - 1, e)) {
            out.to = f.to;
            out.short_read = f.short_read;
            break;
        }
    }
    return relative();
}

std::optional<std::span<const std::uint8_t>> ProbeCtx::bytes(std::uint64_t off, std::uint64_t len) {
    if (len == 0) return std::span<const std::uint8_t>{};
    if (off > std::numeric_limits<std::uint64_t>::max() - len || off + len > limit_) return std::nullopt;
    if (win_len_ != 0 && off >= win_start_ && off + len <= win_start_ + win_len_)
        return std::span<const std::uint8_t>(cache_->data() + (off - win_start_), len);
    // Bytes the reader holds already (the scan's chunk) are not copied.
    if (const auto held = source_->in_memory(base_ + off, len); held.size() == len) return held;

    const bool first = small_first_window_;
    small_first_window_ = false;
    const std::uint64_t wanted = std::max(len, first ? kFirstWindow : kWindow);
    std::vector<std::uint8_t>& cache = *cache_;
    if (cache.size() < wanted) cache.resize(wanted);
    // A shared cache may be larger than this context asks for its first window.
    const std::uint64_t ask = std::min<std::uint64_t>(first ? wanted : cache.size(), limit_ - off);
    auto got = source_->read_at(base_ + off, std::span<std::uint8_t>(cache.data(), ask));
    if (!got) return std::nullopt;  // window left as it was
    if (*got < len) {
        win_len_ = 0;
        return std::nullopt;
    }
    win_start_ = off;
    win_len_ = *got;
    return std::span<const std::uint8_t>(cache.data(), len);
}

std::optional<std::uint16_t> ProbeCtx::u16le(std::uint64_t off) {
    auto b = bytes(off, 2);
    if (!b) return std::nullopt;
    return le16(b->data());
}

std::optional<std::uint32_t> ProbeCtx::u32le(std::uint64_t off) {
    auto b = bytes(off, 4);
    if (!b) return std::nullopt;
    return le32(b->data());
}

std::optional<std::uint32_t> ProbeCtx::u32be(std::uint64_t off) {
    auto b = bytes(off, 4);
    if (!b) return std::nullopt;
    return be32(b->data());
}

ProbeScratch::Search& ProbeScratch::search_of(std::span<const std::uint8_t> pattern) {
    for (Search& s : searches_)
        if (std::equal(s.pattern.begin(), s.pattern.end(), pattern.begin(), pattern.end())) return s;
    // A scan searches for a handful of patterns: trailers, end markers, the
    // names by which the ZIP refiner tells archives apart.
    constexpr std::size_t kKept = 16;
    Search* s = nullptr;
    if (searches_.size() < kKept) {
        s = &searches_.emplace_back();
    } else {
        s = &searches_[next_replaced_];
        next_replaced_ = (next_replaced_ + 1) % kKept;
    }
    *s = Search{};
    s->pattern.assign(pattern.begin(), pattern.end());
    return *s;
}

// The first occurrence in [from, end) (absolute), read in pieces; a read that
// gives less than asked is where the medium stops giving bytes.
ProbeCtx::Searched ProbeCtx::search(std::uint64_t from, std::uint64_t end, std::span<const std::uint8_t> pattern) {
    const std::uint64_t plen = pattern.size();
    std::vector<std::uint8_t>& buf = *search_buf_;
    std::uint64_t pos = from;
    // A search that goes on reads in growing pieces: most end within the
    // first, and one that crosses the medium takes a read per megabyte, not
    // per 32 KiB.
    for (std::uint64_t piece = kSearchChunk; pos < end; piece = std::min(piece * 2, kMaxSearchPiece)) {
        const std::uint64_t chunk = std::min(end - pos, piece);
        if (chunk < plen) break;
        std::span<const std::uint8_t> data = source_->in_memory(pos, chunk);
        if (data.size() != chunk) {
            if (buf.size() < chunk) buf.resize(chunk);
            auto got = source_->read_at(pos, std::span<std::uint8_t>(buf.data(), chunk));
            if (!got) return {std::nullopt, pos, true, true};
            data = std::span<const std::uint8_t>(buf.data(), std::min(*got, chunk));
        }
        const std::uint64_t n = data.size();
        if (n < plen) return {std::nullopt, pos + n, true, false};
        if (const std::uint8_t* p = first_occurrence(data, pattern))
            return {pos + static_cast<std::uint64_t>(p - data.data()), pos + n, false, false};
        if (n < chunk) return {std::nullopt, pos + n, true, false};
        pos += n - plen + 1;
    }
    return {std::nullopt, end, false, false};
}

std::optional<std::uint64_t> ProbeCtx::find(std::uint64_t from, std::span<const std::uint8_t> pattern,
                                            std::uint64_t max_len) {
    find_stopped_short_ = false;
    const std::uint64_t plen = pattern.size();
    if (plen == 0) return std::nullopt;
    const std::uint64_t reach =
        from > std::numeric_limits<std::uint64_t>::max() - max_len ? std::numeric_limits<std::uint64_t>::max()
                                                                    : from + max_len;
    const std::uint64_t end = std::min(reach, limit_);
    if (from >= end) return std::nullopt;
    // Absolute offsets from here: base + limit lies within the medium.
    const std::uint64_t a = base_ + from, e = base_ + end;
    if (scratch_ == nullptr) {
        const Searched r = search(a, e, pattern);
        find_stopped_short_ = r.short_read && !r.found;
        return r.found ? std::optional(*r.found - base_) : std::nullopt;
    }

    ProbeScratch::Search& last = scratch_->search_of(pattern);
    std::uint64_t resume = a;
    if (last.to != 0 && last.from <= a) {
        if (last.found && *last.found >= a)
            return *last.found + plen <= e ? std::optional(*last.found - base_) : std::nullopt;
        if (!last.found && a < last.to) {
            // Nothing lies whole in [a, last.to): go on from there, or stop
            // where the medium stopped giving bytes.
            if (last.short_read) {
                find_stopped_short_ = last.to < e;
                return std::nullopt;
            }
            if (e <= last.to) return std::nullopt;
            resume = std::max(a, last.to - (plen - 1));
        }
    }
    const Searched r = search(resume, e, pattern);
    if (r.failed) {
        last.to = 0;  // a failed read teaches nothing about what lies beyond it
    } else {
        last.from = a;
        last.to = r.to;
        last.found = r.found;
        last.short_read = r.short_read;
    }
    find_stopped_short_ = r.short_read && !r.found;
    return r.found ? std::optional(*r.found - base_) : std::nullopt;
}

}  // namespace mlr
