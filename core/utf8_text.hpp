#pragma once
// Byte strings from the system (file names, device texts) turned into text
// that can be shown and sent as JSON.
#include <string>
#include <string_view>

namespace mlr {

// Valid UTF-8 is kept as it is; each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Without the ASCII white space (space, tab, line ends, form feed, vertical tab) at both ends.
std::string_view trim_ascii_space(std::string_view s);

}  // namespace mlr
