/*
 * Cuts a compact JSON object into lines that the page parses one at a time. It scans the top-level
 * members with skip_string and skip_value to find the longest list value. It then writes the
 * object with that list emptied, followed by the list's key with its quotes. After that come the
 * list's elements, grouped into JSON lists of at least piece_bytes each; only the last group may
 * be shorter. A payload that is not such an object comes back whole, with a line feed added.
 */
#include "shell/payload_pieces.hpp"

#include <algorithm>
#include <string_view>

#include "app/ops/payload_text.hpp"

namespace mlr::shell {

namespace {

// Positions just past the JSON value that starts at `i` (compact text, as
// every payload is written); `text.size()` when it runs off the end.
std::size_t skip_string(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        // A backslash skips the character after it, so an escaped quote never ends the string.
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
    }
    return text.size();
}

std::size_t skip_value(std::string_view text, std::size_t i) {
    if (i >= text.size()) return text.size();
    if (text[i] == '"') return skip_string(text, i);
    if (text[i] == '{' || text[i] == '[') {
        int depth = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                i = skip_string(text, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            // Brackets are counted only outside strings; the one that brings the depth back to
            // zero closes the value that began at i.
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return text.size();
    }
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    return i;
}

}  // namespace

std::string payload_in_pieces(const std::string& payload, std::size_t piece_bytes) {
    const std::string_view text = payload;
    // The largest list among the object's values: [key_begin, key_end) and [list_begin, list_end).
    std::size_t key_begin = 0, key_end = 0, list_begin = 0, list_end = 0;
    if (!text.empty() && text[0] == '{') {
        std::size_t i = 1;
        while (i < text.size() && text[i] == '"') {
            const std::size_t key_stop = skip_string(text, i);
            if (key_stop >= text.size() || text[key_stop] != ':') break;
            const std::size_t value = key_stop + 1;
            const std::size_t value_end = skip_value(text, value);
            // A later list replaces the kept one only if it is strictly longer, so among lists of
            // equal length the first one wins.
            if (value < text.size() && text[value] == '[' && value_end - value > list_end - list_begin) {
                key_begin = i, key_end = key_stop, list_begin = value, list_end = value_end;
            }
            if (value_end >= text.size() || text[value_end] != ',') break;
            i = value_end + 1;
        }
    }
    // When no list was found, the difference is 0; a list cut off by the end of the text lacks its
    // closing bracket. Either way the payload stays one line.
    if (list_end - list_begin < 2 || text[list_end - 1] != ']') return payload + '\n';

    std::string out;
    app::ops::reserve_text(out, payload.size() + payload.size() / (piece_bytes ? piece_bytes : 1) * 3 + 64);
    // Example: {"a":1,"rows":[x,y]} gives {"a":1,"rows":[]} as the first line and "rows" as the
    // second.
    out.append(text.substr(0, list_begin + 1)).append(text.substr(list_end - 1)).push_back('\n');
    out.append(text.substr(key_begin, key_end - key_begin)).push_back('\n');
    std::size_t i = list_begin + 1;
    const std::size_t stop = list_end - 1;
    while (i < stop) {
        const std::size_t piece_begin = i;
        std::size_t piece_end = i;
        while (i < stop && piece_end - piece_begin < piece_bytes) {
            piece_end = std::min(skip_value(text, i), stop);
            // piece_end stops before the comma that follows each element, so a run joins its
            // elements with commas and has no trailing one. With piece_bytes 1, [x,y] becomes the
            // lines [x] and [y].
            i = piece_end < stop ? piece_end + 1 : stop;  // past the comma
        }
        out.push_back('[');
        out.append(text.substr(piece_begin, piece_end - piece_begin));
        out.append("]\n");
    }
    return out;
}

}  // namespace mlr::shell
