/*
 * Decides whether a format row's file starts at an offset. The window is the smaller of the bytes
 * left and the row's maximum. The row's validator runs in that window, then the size comes from
 * the row's size function, else its footer, else the window's end, and the refiner names the kind.
 * All reads go through one probe context.
 */
#include "core/carver/candidate.hpp"

#include <algorithm>

#include "core/checked.hpp"
#include "core/probe.hpp"

namespace mlr {
namespace {

struct Sized {
    std::uint64_t size;
    SizeSource source;
};

std::optional<Sized> settle_size(const FormatSpec& row, ProbeCtx& ctx, std::uint64_t limit) {
    if (row.size_fn != nullptr) {
        const std::optional<std::uint64_t> s = row.size_fn(ctx);
        // A header size outside [min_size, limit] is refused; a strict row then drops the
        // candidate, others fall through to the footer.
        if (s && *s >= row.min_size && *s <= limit) return Sized{*s, SizeSource::Header};
        if (row.strict_size) return std::nullopt;
    }
    if (row.footer) {
        if (auto p = ctx.find(0, *row.footer, limit)) {
            // An end past 64 bits cannot be below the minimum: it is the limit.
            const std::uint64_t end = saturating_add(saturating_add(*p, row.footer->size()), row.footer_extra);
            // The end is clipped to the window: footer at 100, 2 bytes long, 20 extra, limit 110,
            // gives 110.
            if (end >= row.min_size) return Sized{std::min(end, limit), SizeSource::Footer};
        }
    }
    return Sized{limit, SizeSource::Capped};
}

}  // namespace

std::optional<Hit> decide_candidate(const FormatSpec& row, ReadAt& medium, std::uint64_t offset,
                                    ProbeScratch* scratch) {
    const std::uint64_t size = medium.size();
    if (offset >= size) return std::nullopt;
    // Medium 1000 bytes, offset 900, max_size 500: limit 100, ignored when min_size exceeds it.
    const std::uint64_t limit = std::min(size - offset, row.max_size);
    if (limit < row.min_size) return std::nullopt;

    // The optional lets the context be built in place, with or without the shared scratch.
    std::optional<ProbeCtx> own;
    if (scratch == nullptr) own.emplace(medium, offset, limit);
    else own.emplace(medium, offset, limit, *scratch);
    ProbeCtx& ctx = *own;
    if (row.validate_fn != nullptr && !row.validate_fn(ctx)) return std::nullopt;
    const std::optional<Sized> sized = settle_size(row, ctx, limit);
    if (!sized) return std::nullopt;
    const FileKind kind = row.kind_of(ctx);
    return Hit{std::string(row.key), std::string(row.label), std::string(kind.ext), offset, sized->size, sized->source,
               kind.category};
}

}  // namespace mlr
