/*
 * Compiles the escaped magics of the selected format rows into one Hyperscan block-mode database,
 * then searches buffers with it. Each occurrence passes a caller's keep filter and a cap on how
 * many are kept, and the results are then sorted into examination order. The scanner owns the
 * database and a master scratch, and other threads' scratches are clones of it. Any library
 * failure prints a message and aborts the process.
 */
#include "core/carver/signature_scanner.hpp"

#include <hs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace mlr {
namespace {

[[noreturn]] void automaton_failed(const char* detail) {
    std::fprintf(stderr, "construction de l'automate de signatures : %s\n", detail);
    std::abort();
}

// Every byte escaped: two of the magics begin with a zero byte, which the
// pure-literal compiler refuses, and none may be read as regex syntax.
std::string escaped(std::span<const std::uint8_t> magic) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Each byte becomes a backslash, x and two lowercase hex digits, e.g. 0x0a gives \x0a.
    for (std::uint8_t b : magic) out += {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
    return out;
}

// A row takes part when it may find a file of a chosen category; the scan
// drops the files it finds of the others.
bool takes_part(const FormatSpec& row, const ScanOptions& o) {
    // A row must be carvable, able to yield a chosen category, and listed among the chosen
    // formats; an empty choice admits every row on that test.
    return row.carvable &&
           (o.categories.empty() ||
            std::any_of(o.categories.begin(), o.categories.end(), [&](Category c) { return row.may_yield(c); })) &&
           (o.formats.empty() || o.formats.contains(std::string(row.key)));
}

struct SearchCtx {
    std::vector<MagicMatch>* out;
    const std::vector<std::uint32_t>* pattern_entry;
    void* keep;
    bool (*keep_fn)(void*, const MagicMatch&);
    SearchLimit limit;
    std::uint32_t max_end = 0;  // of the occurrences kept
    std::uint32_t cut = 0;      // 0: none yet
};

int on_match(unsigned int id, unsigned long long /*from*/, unsigned long long to, unsigned int /*flags*/,
             void* p) {
    auto* ctx = static_cast<SearchCtx*>(p);
    // to is the index past the match's last byte and fits 32 bits since larger buffers are
    // refused; id is the pattern number.
    const MagicMatch m{static_cast<std::uint32_t>(to), (*ctx->pattern_entry)[id]};
    // Past the cut only what ends before it is kept (the automaton reports
    // nearly always in the order of the ends, but does not promise it).
    if (ctx->cut != 0 && m.end > ctx->cut) return 0;
    if (!ctx->keep_fn(ctx->keep, m)) return 0;
    ctx->out->push_back(m);
    ctx->max_end = std::max(ctx->max_end, m.end);
    // The cut is set once: when the count reaches limit.matches and the furthest end passes
    // min_cut. E.g. matches 2, min_cut 10, ends 4 then 12 kept: cut 12, after which an end of 12
    // is still kept and 13 is not.
    if (ctx->cut == 0 && ctx->out->size() >= ctx->limit.matches && ctx->max_end > ctx->limit.min_cut)
        ctx->cut = ctx->max_end;
    return 0;  // go on: every occurrence of every pattern
}

}  // namespace

SignatureScanner::SignatureScanner(SignatureScanner&& o) noexcept
    : entries_(std::move(o.entries_)), pattern_entry_(std::move(o.pattern_entry_)), max_magic_len_(o.max_magic_len_),
      db_(std::exchange(o.db_, nullptr)), scratch_(std::exchange(o.scratch_, nullptr)) {}

SignatureScanner& SignatureScanner::operator=(SignatureScanner&& o) noexcept {
    std::swap(entries_, o.entries_);
    std::swap(pattern_entry_, o.pattern_entry_);
    std::swap(max_magic_len_, o.max_magic_len_);
    std::swap(db_, o.db_);
    std::swap(scratch_, o.scratch_);
    return *this;
}

SignatureScanner::~SignatureScanner() {
    if (scratch_ != nullptr) hs_free_scratch(scratch_);
    if (db_ != nullptr) hs_free_database(db_);
}

SignatureScanner build_scanner(const ScanOptions& options) { return build_scanner_over(format_table(), options); }

SignatureScanner build_scanner_over(std::vector<FormatSpec> rows, const ScanOptions& options) {
    SignatureScanner s;
    for (FormatSpec& row : rows)
        if (takes_part(row, options)) s.entries_.push_back(row);
    // With no row selected db_ stays null, and every search returns at once with nothing.
    if (s.entries_.empty()) return s;

    std::vector<std::string> patterns;
    std::vector<const char*> exprs;
    std::vector<unsigned int> flags, ids;
    for (std::uint32_t i = 0; i < s.entries_.size(); ++i) {
        const auto& magic = s.entries_[i].magic;
        if (magic.empty()) automaton_failed("signature vide");
        patterns.push_back(escaped(magic));
        // One pattern per row, so pattern_entry is the identity; pattern ids are the indexes given
        // to the compiler.
        s.pattern_entry_.push_back(i);
        s.max_magic_len_ = std::max<std::uint64_t>(s.max_magic_len_, magic.size());
    }
    for (std::uint32_t i = 0; i < patterns.size(); ++i) {
        exprs.push_back(patterns[i].c_str());
        flags.push_back(0);
        ids.push_back(i);
    }
    hs_compile_error_t* err = nullptr;
    if (hs_compile_multi(exprs.data(), flags.data(), ids.data(), static_cast<unsigned>(exprs.size()), HS_MODE_BLOCK,
                         nullptr, &s.db_, &err) != HS_SUCCESS) {
        automaton_failed(err != nullptr && err->message != nullptr ? err->message : "?");
    }
    if (hs_alloc_scratch(s.db_, &s.scratch_) != HS_SUCCESS) automaton_failed("mémoire de travail");
    return s;
}

ScanScratch::~ScanScratch() {
    if (s_ != nullptr) hs_free_scratch(s_);
}

ScanScratch SignatureScanner::new_scratch() const {
    hs_scratch* s = nullptr;
    // Without a database the clone holds null, which no search reaches since search_raw returns
    // first.
    if (scratch_ != nullptr && hs_clone_scratch(scratch_, &s) != HS_SUCCESS) automaton_failed("mémoire de travail");
    return ScanScratch(s);
}

std::uint32_t SignatureScanner::search_raw(std::span<const std::uint8_t> data, std::vector<MagicMatch>& out,
                                           void* keep, bool (*keep_fn)(void*, const MagicMatch&), SearchLimit limit,
                                           hs_scratch* scratch) const {
    if (db_ == nullptr || data.empty()) return 0;
    if (data.size() > UINT32_MAX) automaton_failed("bloc trop grand");  // callers search chunks of 64 MiB at most
    SearchCtx ctx{&out, &pattern_entry_, keep, keep_fn, limit};
    const hs_error_t rc = hs_scan(db_, reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size()),
                                  0, scratch, on_match, &ctx);
    if (rc != HS_SUCCESS) automaton_failed("recherche");
    // A cut is only set to an end above min_cut, so it is never 0 and 0 means not cut.
    return ctx.cut;
}

void SignatureScanner::order(std::vector<MagicMatch>& matches) const {
    std::sort(matches.begin(), matches.end(), [this](const MagicMatch& a, const MagicMatch& b) {
        // At one end the longer magic comes first: a 4-byte and a 2-byte magic both ending at 10
        // start at 6 and 8, and the one starting at 6 is examined first.
        if (a.end != b.end) return a.end < b.end;
        const auto la = entries_[a.entry].magic.size(), lb = entries_[b.entry].magic.size();
        if (la != lb) return la > lb;
        return a.entry < b.entry;
    });
}

}  // namespace mlr
