#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The multi-pattern automaton of one deep scan: every magic of every row that
// takes part, found in one pass over a buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/carver/scan_options.hpp"
#include "core/format_spec.hpp"

struct hs_database;
struct hs_scratch;

namespace mlr {

// One occurrence of a magic in a searched buffer; small, because data made of
// one short magic repeated holds one occurrence every two bytes.
struct MagicMatch {
    std::uint32_t end;    // index just past the magic's last byte (buffers stay below 4 GiB)
    std::uint32_t entry;  // index in SignatureScanner::entries()
};

class SignatureScanner;

// A search keeps at most about `matches` occurrences: once it has that many,
// it keeps only those that end no later than the furthest kept so far (the
// cut), provided the cut lies past `min_cut`. The occurrences kept are then
// exactly those of the data before the cut.
struct SearchLimit {
    std::size_t matches = SIZE_MAX;
    std::uint32_t min_cut = 0;
};

// The automaton's working memory for one thread's searches.
class ScanScratch {
public:
    ScanScratch(ScanScratch&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    ScanScratch& operator=(ScanScratch&&) = delete;
    ScanScratch(const ScanScratch&) = delete;
    ~ScanScratch();

private:
    friend class SignatureScanner;
    explicit ScanScratch(hs_scratch* s) : s_(s) {}
    hs_scratch* s_;
};

class SignatureScanner {
public:
    SignatureScanner(SignatureScanner&&) noexcept;
    SignatureScanner& operator=(SignatureScanner&&) noexcept;
    ~SignatureScanner();

    // The rows that take part, in catalogue order; MagicMatch::entry indexes them.
    const std::vector<FormatSpec>& entries() const { return entries_; }
    // Pattern number → index in entries().
    const std::vector<std::uint32_t>& pattern_entry() const { return pattern_entry_; }
    std::uint64_t max_magic_len() const { return max_magic_len_; }

    // Every occurrence of every magic in `data`, in the order in which they
    // are to be examined: by end, ascending; at one end the longer magic first,
    // then the earlier row. `keep` sees each one first and may drop it.
    // Searches of several threads at once each need their own scratch.
    template <class Keep>
    void search(std::span<const std::uint8_t> data, std::vector<MagicMatch>& out, Keep&& keep) const {
        search(data, out, std::forward<Keep>(keep), SearchLimit{}, scratch_);
    }
    template <class Keep>
    void search(std::span<const std::uint8_t> data, std::vector<MagicMatch>& out, Keep&& keep,
                const ScanScratch& scratch) const {
        search(data, out, std::forward<Keep>(keep), SearchLimit{}, scratch.s_);
    }
    // As above, within `limit`: answers where the data were cut (0: not cut).
    template <class Keep>
    std::uint32_t search(std::span<const std::uint8_t> data, std::vector<MagicMatch>& out, Keep&& keep,
                         SearchLimit limit, const ScanScratch& scratch) const {
        return search(data, out, std::forward<Keep>(keep), limit, scratch.s_);
    }
    ScanScratch new_scratch() const;

private:
    friend SignatureScanner build_scanner_over(std::vector<FormatSpec> rows, const ScanOptions& options);
    SignatureScanner() = default;

    template <class Keep>
    std::uint32_t search(std::span<const std::uint8_t> data, std::vector<MagicMatch>& out, Keep&& keep,
                         SearchLimit limit, hs_scratch* scratch) const {
        out.clear();
        const std::uint32_t cut = search_raw(
            data, out, &keep, [](void* k, const MagicMatch& m) { return (*static_cast<Keep*>(k))(m); }, limit,
            scratch);
        order(out);
        return cut;
    }
    std::uint32_t search_raw(std::span<const std::uint8_t> data, std::vector<MagicMatch>& out, void* keep,
                             bool (*keep_fn)(void*, const MagicMatch&), SearchLimit limit, hs_scratch* scratch) const;
    void order(std::vector<MagicMatch>& matches) const;

    std::vector<FormatSpec> entries_;
    std::vector<std::uint32_t> pattern_entry_;
    std::uint64_t max_magic_len_ = 1;
    hs_database* db_ = nullptr;
    hs_scratch* scratch_ = nullptr;
};

// The rows of the format table that the options select.
SignatureScanner build_scanner(const ScanOptions& options);
// The same over rows given by the caller (in the order to be used).
SignatureScanner build_scanner_over(std::vector<FormatSpec> rows, const ScanOptions& options);

}  // namespace mlr
