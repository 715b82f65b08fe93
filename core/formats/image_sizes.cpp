// Placeholder answers until these walkers are written: every answer is "no".
#include "core/formats/format_functions.hpp"

namespace mlr {

std::optional<std::uint64_t> size_jpeg(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_png(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_gif(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_bmp(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_tiff(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_ico(ProbeCtx&) { return std::nullopt; }

}  // namespace mlr
