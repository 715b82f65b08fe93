// Placeholder answers until these walkers are written: every answer is "no".
#include "core/formats/format_functions.hpp"

namespace mlr {

std::optional<std::uint64_t> size_mp4(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_mkv(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_mp3(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_ogg(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_riff(ProbeCtx&) { return std::nullopt; }
std::optional<std::string_view> ext_mp4(ProbeCtx&) { return std::nullopt; }
std::optional<std::string_view> ext_mkv(ProbeCtx&) { return std::nullopt; }
std::optional<std::string_view> ext_riff(ProbeCtx&) { return std::nullopt; }

}  // namespace mlr
