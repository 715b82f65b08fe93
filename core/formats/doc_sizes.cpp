// Placeholder answers until these walkers are written: every answer is "no".
#include "core/formats/format_functions.hpp"

namespace mlr {

std::optional<std::uint64_t> size_pdf(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_ole2(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_zip(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_7z(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_tar(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_iso(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_sqlite(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_pe(ProbeCtx&) { return std::nullopt; }
std::optional<std::uint64_t> size_elf(ProbeCtx&) { return std::nullopt; }
std::optional<std::string_view> ext_ole2(ProbeCtx&) { return std::nullopt; }
std::optional<std::string_view> ext_zip(ProbeCtx&) { return std::nullopt; }

}  // namespace mlr
