#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// Four-character codes (RIFF form types, ISO box types and brands) and the
// extension each one stands for.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace mlr {

struct FourccExt {
    const char* code;  // exactly 4 characters
    std::string_view ext;
};

// The extension of the first entry whose code equals the 4 bytes of `code`.
inline std::optional<std::string_view> ext_of_fourcc(std::span<const std::uint8_t> code,
                                                     std::span<const FourccExt> table) {
    if (code.size() != 4) return std::nullopt;
    for (const auto& entry : table)
        if (std::memcmp(code.data(), entry.code, 4) == 0) return entry.ext;
    return std::nullopt;
}

}  // namespace mlr
