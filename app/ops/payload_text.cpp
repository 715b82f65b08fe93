/*
 * Writes JSON text straight into a string. append_json_string escapes values, while ObjectText and
 * ArrayText add the braces, brackets, commas and keys as members are written. Each writer tracks
 * only whether it has written its first member. Nesting works by opening a child on the same
 * string and closing it before the parent writes again. reserve_text sizes the buffer beforehand.
 */
#include "app/ops/payload_text.hpp"

#include <charconv>
#include <cstdint>
#include <span>

#include "app/json_text.hpp"
#include "core/huge_pages.hpp"
#include "core/text_decode.hpp"

namespace mlr::app::ops {

namespace {

// Printable ASCII other than quote and backslash is copied as is; bytes from 0x80 up go through
// UTF-8 decoding instead.
bool needs_no_escape(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void append_escaped_ascii(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default: break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

}  // namespace

void reserve_text(std::string& text, std::size_t bytes) {
    text.reserve(bytes);
    // Huge pages are advised only once the capacity reaches four huge pages; smaller buffers are
    // left as they are.
    if (text.capacity() >= 4 * kHugePage) advise_huge_pages(text.data(), text.capacity());
}

void append_json_string(std::string& out, std::string_view value) {
    out += '"';
    std::size_t i = 0;
    // Each pass copies a run of plain bytes in one append, then handles the single byte that ended
    // the run.
    while (i < value.size()) {
        std::size_t run = i;
        while (run < value.size() && needs_no_escape(static_cast<unsigned char>(value[run]))) ++run;
        out.append(value, i, run - i);
        i = run;
        if (i == value.size()) break;
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x80) {
            append_escaped_ascii(out, c);
            ++i;
            continue;
        }
        // A valid sequence is copied whole; an invalid one adds a single U+FFFD, and both skip
        // seq.length bytes.
        const Utf8Sequence seq = utf8_sequence(
            std::span(reinterpret_cast<const std::uint8_t*>(value.data()) + i, value.size() - i));
        if (seq.valid) out.append(value, i, seq.length);
        else out += "\xEF\xBF\xBD";
        i += seq.length;
    }
    out += '"';
}

ObjectText::ObjectText(std::string& out) : out_(out) { out_ += '{'; }

// A comma goes before every key but the first.
void ObjectText::key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json_string(out_, name);
    out_ += ':';
}

ObjectText& ObjectText::text(std::string_view key_name, std::string_view value) {
    key(key_name);
    append_json_string(out_, value);
    return *this;
}

ObjectText& ObjectText::text_or_null(std::string_view key_name, const std::optional<std::string>& value) {
    return value ? text(key_name, *value) : null(key_name);
}

ObjectText& ObjectText::number(std::string_view key_name, std::uint64_t value) {
    key(key_name);
    // 24 characters hold any uint64_t in decimal, which has at most 20 digits.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
    return *this;
}

ObjectText& ObjectText::boolean(std::string_view key_name, bool value) {
    key(key_name);
    out_ += value ? "true" : "false";
    return *this;
}

ObjectText& ObjectText::null(std::string_view key_name) {
    key(key_name);
    out_ += "null";
    return *this;
}

ObjectText& ObjectText::texts(std::string_view key_name, const std::vector<std::string>& values) {
    // The list is closed before returning, so this object can take its next key.
    ArrayText list = array(key_name);
    for (const std::string& v : values) list.text(v);
    list.close();
    return *this;
}

ArrayText ObjectText::array(std::string_view key_name) {
    key(key_name);
    return ArrayText(out_);
}

void ObjectText::close() { out_ += '}'; }

ArrayText::ArrayText(std::string& out) : out_(out) { out_ += '['; }

void ArrayText::separate() {
    if (!first_) out_ += ',';
    first_ = false;
}

ObjectText ArrayText::object() {
    separate();
    return ObjectText(out_);
}

void ArrayText::text(std::string_view value) {
    separate();
    append_json_string(out_, value);
}

void ArrayText::json(const Json& value) {
    separate();
    out_ += to_compact(value);
}

void ArrayText::close() { out_ += ']'; }

}  // namespace mlr::app::ops
