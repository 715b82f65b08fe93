// PDF: the file ends at the end-of-file marker of its last incremental update.
// An update appends objects, a cross-reference section and a new marker, so a
// marker followed closely by the start of an update is not the end yet. Only a
// line that opens an update counts: the words "obj" or "xref" anywhere (text
// such as "object code") or the header of the next PDF on the medium would
// merge two files or run one on over whatever follows.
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

bool starts_with(std::span<const std::uint8_t> s, std::string_view prefix) {
    return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin());
}

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// "12 0 obj": an object number, a generation, "obj", at the start of the line.
bool opens_object(std::span<const std::uint8_t> line) {
    std::size_t i = 0;
    for (int field = 0; field < 2; ++field) {
        const std::size_t from = i;
        while (i < line.size() && is_digit(line[i])) ++i;
        if (i == from || i - from > 10) return false;
        if (i >= line.size() || line[i] != ' ') return false;
        while (i < line.size() && line[i] == ' ') ++i;
    }
    return starts_with(line.subspan(i), "obj");
}

enum class After { Update, NewFile, Other };

constexpr std::string_view kHeader = "%PDF-";

// What the lines that follow a marker hold: the first line that opens an
// update ("xref" or an object at its start) or holds the header of a new file
// (anywhere: files on a medium rarely begin on a line of their own) decides.
After what_follows(std::span<const std::uint8_t> after) {
    std::size_t at = 0;
    while (at < after.size()) {
        std::size_t next = at;
        while (next < after.size() && after[next] != '\n' && after[next] != '\r') ++next;
        auto line = after.subspan(at, next - at);
        while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line = line.subspan(1);
        if (std::search(line.begin(), line.end(), kHeader.begin(), kHeader.end()) != line.end())
            return After::NewFile;
        if (starts_with(line, "xref") || opens_object(line)) return After::Update;
        at = next + 1;
    }
    return After::Other;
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
        if (what_follows(*after) != After::Update) return end;
        if (n == kMaxMarkers) return end;
        marker = c.find(end, as_bytes(kEof), c.limit());
        if (!marker) return end;
    }
}

}  // namespace mlr
