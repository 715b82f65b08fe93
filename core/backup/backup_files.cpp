/*
 * Reads two facts from a backup's property lists: whether "Manifest.plist" marks the contents
 * encrypted, and the device name in "Info.plist". The encryption check bounds the data by size and
 * by plist_within_bounds before libplist parses it, then reads only a boolean "IsEncrypted" at the
 * top of a root dictionary. The device name is found by plain text search in the XML, not by
 * parsing, once the text is known to be valid UTF-8. The string found is trimmed and its character
 * references decoded by decode_xml_references, which asks referenced_char about each one.
 */
#include "core/backup/backup_files.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/backup/ios.hpp"
#include "core/backup/plist_bounds.hpp"
#include "core/text_decode.hpp"

namespace mlr {

bool plist_says_encrypted(std::string_view data) {
    // Empty, oversized or too deeply nested data is refused before the library sees it, since the
    // library recurses once per level of nesting.
    if (data.empty() || data.size() > kMaxPlistBytes || !plist_within_bounds(data)) return false;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
    if (root == nullptr) return false;
    bool encrypted = false;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t item = plist_dict_get_item(root, "IsEncrypted");
        if (item != nullptr && plist_get_node_type(item) == PLIST_BOOLEAN) {
            std::uint8_t v = 0;
            plist_get_bool_val(item, &v);
            encrypted = v != 0;
        }
    }
    // The dictionary's items belong to `root`, so one free releases them all.
    plist_free(root);
    return encrypted;
}

bool manifest_says_encrypted(const std::filesystem::path& manifest_plist) {
    const auto data = read_regular_file(manifest_plist, kMaxPlistBytes);
    return data && plist_says_encrypted(*data);
}

namespace {

// A reference body is at most "#x" and 8 digits, so leading zeros fit, as in "#x0010FFFF".
constexpr std::size_t kMaxReferenceDigits = 8;  // "&#x10FFFF;" and a little slack

// The character a reference names ("amp", "#233", "#xE9"), none when it is
// unknown or names no Unicode scalar value a document may hold.
std::optional<char32_t> referenced_char(std::string_view body) {
    static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
        {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''}};
    for (const auto& [name, c] : kNamed)
        if (body == name) return c;
    // Only a lowercase 'x' marks hexadecimal: in "#X41" the digits become "X41", which fails to
    // parse.
    if (body.size() < 2 || body[0] != '#') return std::nullopt;
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > kMaxReferenceDigits) return std::nullopt;
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
    // The whole digit run must parse; a value too large for 32 bits is also an error here.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Zero, values above U+10FFFF and surrogates are refused, so append_utf8 only ever gets a
    // scalar value.
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(v);
}

}  // namespace

std::string decode_xml_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto semi = text[i] == '&' ? text.find(';', i + 1) : std::string_view::npos;
        // The body may be at most 10 bytes long, that is "&", up to 10 bytes, then ";". For
        // example, "&#xE9;" has its ';' at offset 5 from the '&', so its body is "#xE9" and it
        // decodes to U+00E9.
        const auto c = semi == std::string_view::npos || semi - i > kMaxReferenceDigits + 3
                           ? std::nullopt
                           : referenced_char(text.substr(i + 1, semi - i - 1));
        // An unknown reference keeps its '&', and the scan resumes at the very next byte, so
        // "&&amp;" gives "&&".
        if (!c) {
            out += text[i++];
            continue;
        }
        append_utf8(out, *c);
        i = semi + 1;
    }
    return out;
}

std::optional<std::string> device_name_in(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // utf8_lossy leaves valid UTF-8 unchanged, so any difference means there are invalid bytes.
    if (utf8_lossy({bytes, text.size()}) != text) return std::nullopt;  // not valid UTF-8
    const auto key = text.find("<key>Device Name</key>");
    if (key == std::string_view::npos) return std::nullopt;
    static constexpr std::string_view kOpen = "<string>", kClose = "</string>";
    // The first "<string>" after the key is taken, whatever lies between them.
    const auto open = text.find(kOpen, key);
    if (open == std::string_view::npos) return std::nullopt;
    const auto start = open + kOpen.size();
    const auto close = text.find(kClose, start);
    if (close == std::string_view::npos) return std::nullopt;
    // Trimming comes before decoding, so a space written as "&#32;" survives at either end.
    return decode_xml_references(trim_white(text.substr(start, close - start)));
}

std::optional<std::string> info_device_name(const std::filesystem::path& info_plist) {
    // No bounds check on nesting is needed here: the text is searched, never parsed.
    const auto data = read_regular_file(info_plist, kMaxPlistBytes);
    if (!data) return std::nullopt;
    return device_name_in(*data);
}

}  // namespace mlr
