// RIFF containers (WAV, AVI, animated cursors, WebP): one outer chunk whose
// header states the length of everything after its first 8 bytes.
#include "core/formats/format_functions.hpp"
#include "core/formats/fourcc.hpp"

namespace mlr {

std::optional<std::uint64_t> size_riff(ProbeCtx& c) {
    const auto chunk = c.u32le(4);
    // The form type alone takes 4 bytes; anything shorter is not a RIFF file.
    if (!chunk || *chunk <= 3) return std::nullopt;
    return std::uint64_t{*chunk} + 8;
}

std::optional<std::string_view> ext_riff(ProbeCtx& c) {
    static constexpr FourccExt kForms[] = {{"AVI ", "avi"}, {"ANI ", "ani"}, {"WAVE", "wav"}, {"WEBP", "webp"}};
    const auto form = c.bytes(8, 4);
    if (!form) return std::nullopt;
    return ext_of_fourcc(*form, kForms);
}

}  // namespace mlr
