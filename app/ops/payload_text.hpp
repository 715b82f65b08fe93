#pragma once
// The completion payloads carry every result row in one event. They are
// written straight to compact JSON text, one value after another, so a
// payload of a million rows never exists as a JSON tree beside its text and
// no row is built as an object first. The text is byte for byte what
// to_compact gives for the same values: invalid UTF-8 (names read from a
// damaged medium) becomes U+FFFD, other UTF-8 stays as it is.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"

namespace mlr::app::ops {

// Makes room for `bytes` of text in `text` at once. A payload of tens of
// megabytes is written into fresh memory whose every page would otherwise
// fault in alone: large rooms ask the kernel for huge pages.
void reserve_text(std::string& text, std::size_t bytes);

// Appends `value` as a JSON string (quotes included).
void append_json_string(std::string& out, std::string_view value);

class ArrayText;

// One object being written at the end of `out`: keys in the order they are
// written. Nothing is written after it until close().
class ObjectText {
public:
    explicit ObjectText(std::string& out);
    ObjectText& text(std::string_view key, std::string_view value);
    ObjectText& text_or_null(std::string_view key, const std::optional<std::string>& value);
    ObjectText& number(std::string_view key, std::uint64_t value);
    ObjectText& boolean(std::string_view key, bool value);
    ObjectText& null(std::string_view key);
    ObjectText& texts(std::string_view key, const std::vector<std::string>& values);
    // Opens a list under `key`; this object goes on once the list is closed.
    ArrayText array(std::string_view key);
    void close();

private:
    void key(std::string_view name);

    std::string& out_;
    bool first_ = true;
};

// One list being written at the end of `out`.
class ArrayText {
public:
    explicit ArrayText(std::string& out);
    // Opens the next element as an object; close it before the next one.
    ObjectText object();
    void text(std::string_view value);
    // A small value already held as JSON (a keyed text with its parameters).
    void json(const Json& value);
    void close();

private:
    void separate();

    std::string& out_;
    bool first_ = true;
};

}  // namespace mlr::app::ops
