#include "core/backup/plist_bounds.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/checked.hpp"

namespace mlr {
namespace {

// Big-endian unsigned of `width` (1..8) bytes at `at`, when it lies inside `data`.
std::optional<std::uint64_t> be_uint(std::string_view data, std::uint64_t at, unsigned width) {
    const auto end = checked_add(at, width);
    if (width == 0 || width > 8 || !end || *end > data.size()) return std::nullopt;
    std::uint64_t v = 0;
    for (unsigned k = 0; k < width; ++k) v = (v << 8) | static_cast<std::uint8_t>(data[at + k]);
    return v;
}

// Binary list: a trailer in the last 32 bytes locates the offset table, which
// locates every object; containers hold references (object numbers).
bool binary_within_bounds(std::string_view data) {
    if (data.size() < 8 + 32 || data.substr(0, 8) != "bplist00") return false;
    const std::uint64_t trailer = data.size() - 32;
    const unsigned offset_size = static_cast<std::uint8_t>(data[trailer + 6]);
    const unsigned ref_size = static_cast<std::uint8_t>(data[trailer + 7]);
    const auto objects = be_uint(data, trailer + 8, 8);
    const auto top = be_uint(data, trailer + 16, 8);
    const auto table = be_uint(data, trailer + 24, 8);
    if (!objects || !top || !table || offset_size == 0 || offset_size > 8 || ref_size == 0 || ref_size > 8 ||
        *objects == 0 || *top >= *objects)
        return false;
    const auto table_bytes = checked_mul(*objects, offset_size);
    const auto table_end = table_bytes ? checked_add(*table, *table_bytes) : std::nullopt;
    if (!table_end || *table_end > trailer) return false;

    struct Item {
        std::uint64_t object;
        std::size_t depth;
    };
    std::vector<Item> stack{{*top, 1}};
    std::size_t nodes = 0;
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (++nodes > kMaxPlistNodes || item.depth > kMaxPlistDepth) return false;
        const auto at = be_uint(data, *table + item.object * offset_size, offset_size);
        if (!at || *at < 8 || *at >= trailer) return false;
        const auto marker = static_cast<std::uint8_t>(data[*at]);
        const unsigned type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) continue;  // not a container
        std::uint64_t count = marker & 0x0F;
        std::uint64_t refs_at = *at + 1;
        if (count == 0x0F) {  // the count follows as an integer object
            const auto int_marker = be_uint(data, refs_at, 1);
            if (!int_marker || (*int_marker >> 4) != 0x1 || (*int_marker & 0x0F) > 3) return false;
            const unsigned width = 1u << (*int_marker & 0x0F);
            const auto n = be_uint(data, refs_at + 1, width);
            if (!n) return false;
            count = *n;
            refs_at += 1 + width;
        }
        const auto refs = type == 0xD ? checked_mul(count, 2) : count;  // a dictionary's keys, then its values
        const auto refs_bytes = refs ? checked_mul(*refs, ref_size) : std::nullopt;
        const auto refs_end = refs_bytes ? checked_add(refs_at, *refs_bytes) : std::nullopt;
        if (!refs_end || *refs_end > trailer) return false;
        // Each reference becomes a node of its own (shared objects are copied),
        // so the node bound also bounds this loop.
        for (std::uint64_t r = 0; r < refs; ++r) {
            const auto ref = be_uint(data, refs_at + r * ref_size, ref_size);
            if (!ref || *ref >= *objects) return false;
            if (nodes + stack.size() >= kMaxPlistNodes) return false;
            stack.push_back({*ref, item.depth + 1});
        }
    }
    return true;
}

bool quotes_closed(std::string_view tag) {
    char quote = 0;
    for (const char c : tag) {
        if (quote == 0 && (c == '"' || c == '\'')) quote = c;
        else if (c == quote) quote = 0;
    }
    return quote == 0;
}

// XML list: a tag scanner that can only over-count nesting compared with any
// parser. Comments and CDATA (never written by the backup tools) and any tag
// holding quotes around "<" or ">" are refused; every closing tag must match
// the open one.
bool xml_within_bounds(std::string_view text) {
    std::vector<std::string_view> open;
    std::size_t nodes = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--") || rest.starts_with("<![")) return false;
        const auto close = text.find('>', i + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view tag = text.substr(i + 1, close - i - 1);  // between < and >
        if (tag.find('<') != std::string_view::npos) return false;
        i = close + 1;
        if (tag.starts_with('?') || tag.starts_with('!')) continue;  // declaration, DOCTYPE
        if (tag.find_first_of("\"'") != std::string_view::npos) {
            // Only the root element carries an attribute in these files, and its
            // quotes must close inside the tag, so that a parser that honours
            // quotes ends the tag at the same ">".
            if (!tag.starts_with("plist ") || !quotes_closed(tag)) return false;
        }
        const bool closing = tag.starts_with('/');
        const std::string_view body = closing ? tag.substr(1) : tag;
        const std::string_view name = body.substr(0, body.find_first_of(" \t\r\n/"));
        if (name.empty()) return false;
        if (closing) {
            if (open.empty() || open.back() != name) return false;
            open.pop_back();
            continue;
        }
        if (++nodes > kMaxPlistNodes) return false;
        if (tag.ends_with('/')) continue;  // <true/>, <array/>
        if (open.size() >= kMaxPlistDepth) return false;
        open.push_back(name);
    }
    return open.empty();
}

}  // namespace

bool plist_within_bounds(std::string_view data) {
    if (data.starts_with("bplist")) return binary_within_bounds(data);
    return xml_within_bounds(data);
}

}  // namespace mlr
