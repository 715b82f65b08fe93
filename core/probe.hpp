#pragma once
// The bounded view through which every format function looks at one candidate
// file inside a medium. Offsets are relative to the candidate's first byte;
// nothing at or beyond `limit` is ever read. Small reads are served from a
// cached window of at least 64 KiB (after a first one of 4 KiB over a scan's
// scratch), so a field-by-field walk costs one read of the medium per 64 KiB.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/read_at.hpp"

namespace mlr {

// Memory that the candidates of one scan share, one after the other: the
// buffers of their contexts (made once instead of per candidate), and what
// their searches learnt. Candidates close together search mostly the same
// bytes for the same pattern (a trailer that is not there, read again from
// every header of a run of headers): a search resumes where the last one of
// that pattern stopped, or answers at once from its result, so a run of
// candidates costs one pass over the medium instead of one per candidate.
// For one thread at a time.
class ProbeMemo;
class SharedProbeMemos;
class ProbeScratch {
public:
    ProbeScratch() = default;
    // With the memos that every thread of one scan shares.
    explicit ProbeScratch(SharedProbeMemos& shared) : shared_(&shared) {}
    ProbeScratch(const ProbeScratch&) = delete;
    ProbeScratch& operator=(const ProbeScratch&) = delete;

private:
    friend class ProbeCtx;
    // The last search of one pattern (none yet while `to` is 0): no
    // occurrence begins in [from, found) when found is set; otherwise none
    // lies whole in [from, to), and when `short_read`, the medium gave nothing
    // at `to`. Offsets are absolute.
    struct Search {
        std::vector<std::uint8_t> pattern;
        std::uint64_t from = 0, to = 0;
        std::optional<std::uint64_t> found;
        bool short_read = false;
    };
    Search& search_of(std::span<const std::uint8_t> pattern);

    std::vector<std::uint8_t> cache_;
    std::vector<std::uint8_t> search_buf_;
    std::vector<Search> searches_;
    std::size_t next_replaced_ = 0;
    std::vector<std::unique_ptr<ProbeMemo>> memos_;
    SharedProbeMemos* shared_ = nullptr;
};

// What a format's functions learnt of the medium that the next candidates of
// the same scan may use again: facts at absolute offsets, which the medium's
// bytes alone decide (the end records of a ZIP archive serve each of its
// entries). One of each kind per scratch.
class ProbeMemo {
public:
    virtual ~ProbeMemo() = default;
};

// The memos of one scan that all its threads share, for facts that cost a
// pass over the medium to learn; each one guards itself.
class SharedProbeMemos {
public:
    template <class T>
    T* get() {
        std::lock_guard lock(mu_);
        for (const auto& m : memos_)
            if (auto* t = dynamic_cast<T*>(m.get())) return t;
        return static_cast<T*>(memos_.emplace_back(std::make_unique<T>()).get());
    }

private:
    std::mutex mu_;
    std::vector<std::unique_ptr<ProbeMemo>> memos_;
};

class ProbeCtx {
public:
    static constexpr std::uint64_t kWindow = 64 * 1024;
    // The first window of a context over a scan's shared scratch: most of a
    // scan's candidates are turned down by a few header fields, and copying a
    // whole window for each of them cost most of a scan over data full of
    // magics. A context of its own examines one file at length.
    static constexpr std::uint64_t kFirstWindow = 4 * 1024;
    static constexpr std::uint64_t kSearchChunk = 32 * 1024;
    static constexpr std::uint64_t kMaxSearchPiece = 1024 * 1024;

    ProbeCtx(ReadAt& source, std::uint64_t base, std::uint64_t limit)
        : cache_(&own_cache_), search_buf_(&own_search_buf_), source_(&source), base_(base), limit_(limit),
          small_first_window_(false) {}
    // Over the buffers and search results of `scratch`, which must outlive it
    // and serve no other context at the same time; every answer is the one a
    // context of its own would give.
    ProbeCtx(ReadAt& source, std::uint64_t base, std::uint64_t limit, ProbeScratch& scratch)
        : cache_(&scratch.cache_), search_buf_(&scratch.search_buf_), scratch_(&scratch), source_(&source), base_(base),
          limit_(limit), small_first_window_(true) {}
    ProbeCtx(const ProbeCtx&) = delete;
    ProbeCtx& operator=(const ProbeCtx&) = delete;

    std::uint64_t base() const { return base_; }
    std::uint64_t limit() const { return limit_; }

    // Exactly `len` bytes at `off`, valid until the next call on this context;
    // absent when they pass the limit or the medium gives fewer.
    std::optional<std::span<const std::uint8_t>> bytes(std::uint64_t off, std::uint64_t len);
    std::optional<std::uint16_t> u16le(std::uint64_t off);
    std::optional<std::uint32_t> u32le(std::uint64_t off);
    std::optional<std::uint32_t> u32be(std::uint64_t off);

    // First occurrence of `pattern` that begins at or after `from` and ends
    // before min(from + max_len, limit). Does not touch the window of bytes().
    std::optional<std::uint64_t> find(std::uint64_t from, std::span<const std::uint8_t> pattern,
                                      std::uint64_t max_len);
    // Every occurrence of `pattern` lying whole in [from, to), in order, where
    // `to` is min(from + max_len, limit) unless `max_count` occurrences came
    // first or the medium stopped giving bytes there (`short_read`). A long
    // stretch is searched by several threads at once, each over a reader of
    // its own, when the medium offers them. Offsets are relative.
    struct Occurrences {
        std::vector<std::uint64_t> at;
        std::uint64_t to = 0;
        bool short_read = false;
    };
    Occurrences find_all(std::uint64_t from, std::span<const std::uint8_t> pattern, std::uint64_t max_len,
                         std::size_t max_count);
    // Whether the last find() that found nothing stopped where the medium
    // stopped giving bytes, before its end: a search from further on may
    // still find something.
    bool find_stopped_short() const { return find_stopped_short_; }

    // The scan's memo of kind T, made on first use; absent for a context of
    // its own, whose format functions work everything out afresh.
    template <class T>
    T* memo() {
        if (scratch_ == nullptr) return nullptr;
        for (const auto& m : scratch_->memos_)
            if (auto* t = dynamic_cast<T*>(m.get())) return t;
        return static_cast<T*>(scratch_->memos_.emplace_back(std::make_unique<T>()).get());
    }
    // The memo of kind T that every thread of the scan shares (T guards
    // itself); absent outside a scan that shares its memos.
    template <class T>
    T* shared_memo() {
        return scratch_ == nullptr || scratch_->shared_ == nullptr ? nullptr : scratch_->shared_->get<T>();
    }

private:
    struct Searched {
        std::optional<std::uint64_t> found;  // absolute
        std::uint64_t to;                    // absolute end of what was searched
        bool short_read;                     // the medium stopped giving bytes at `to`
        bool failed;                         // a read failed: nothing learnt
    };
    Searched search(std::uint64_t from, std::uint64_t end, std::span<const std::uint8_t> pattern);

    std::vector<std::uint8_t> own_cache_;
    std::vector<std::uint8_t> own_search_buf_;
    std::vector<std::uint8_t>* cache_;
    std::vector<std::uint8_t>* search_buf_;
    ProbeScratch* scratch_ = nullptr;
    ReadAt* source_;
    std::uint64_t base_;
    std::uint64_t limit_;
    std::uint64_t win_start_ = 0;
    std::uint64_t win_len_ = 0;
    bool small_first_window_;  // over a scan's scratch, until the first window is read
    bool find_stopped_short_ = false;
};

}  // namespace mlr
