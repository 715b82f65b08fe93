#pragma once
// UTF-8 text from bytes that may not be UTF-8, and the trimming of white space
// by Unicode's rules, for texts read from backup databases and property lists.
#include <string>
#include <string_view>

namespace mlr {

// Valid sequences are kept; each maximal ill-formed subpart becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// `text` (valid UTF-8) without the Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace mlr
