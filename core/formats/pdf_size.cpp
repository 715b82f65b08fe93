// PDF: the file ends at the end-of-file marker of its last incremental update.
// An update appends objects, a cross-reference section and a new marker, so a
// marker followed closely by more PDF syntax is not the end yet.
#include <algorithm>
#include <array>
#include <string_view>

#include "core/formats/format_functions.hpp"

namespace mlr {
namespace {

constexpr std::uint64_t kLookAhead = 2048;
constexpr int kMaxMarkers = 1024;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool contains(std::span<const std::uint8_t> hay, std::string_view needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The marker's end plus the line end that follows it, if any. The bytes are
// read one at a time: a file whose last line end is the medium's last byte
// keeps it.
std::uint64_t end_after_marker(ProbeCtx& c, std::uint64_t marker) {
    const std::uint64_t end = marker + 5;
    auto first = c.bytes(end, 1);
    if (!first) return end;
    if ((*first)[0] == '\n') return end + 1;
    if ((*first)[0] != '\r') return end;
    auto second = c.bytes(end + 1, 1);
    return second && (*second)[0] == '\n' ? end + 2 : end + 1;
}

}  // namespace

std::optional<std::uint64_t> size_pdf(ProbeCtx& c) {
    static constexpr std::string_view kEof = "%%EOF";
    auto marker = c.find(0, as_bytes(kEof), c.limit());
    if (!marker) return std::nullopt;
    for (int n = 1;; ++n) {
        const std::uint64_t end = end_after_marker(c, *marker);
        auto after = c.bytes(end, kLookAhead);
        if (!after) return end;
        if (!contains(*after, "obj") && !contains(*after, "xref") && !contains(*after, "%PDF")) return end;
        if (n == kMaxMarkers) return end;
        marker = c.find(end, as_bytes(kEof), c.limit());
        if (!marker) return end;
    }
}

}  // namespace mlr
