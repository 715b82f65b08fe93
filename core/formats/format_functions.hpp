#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The validators, size finders and extension refiners that the format table names.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/probe.hpp"

namespace mlr {

// Header validators: a test of the header beyond the signature.
bool validate_jpeg(ProbeCtx& c);
bool validate_bmp(ProbeCtx& c);
bool validate_psd(ProbeCtx& c);
bool validate_flac(ProbeCtx& c);
bool validate_midi(ProbeCtx& c);
bool validate_riff(ProbeCtx& c);
bool validate_gzip(ProbeCtx& c);
bool validate_bzip2(ProbeCtx& c);
bool validate_lnk(ProbeCtx& c);
// The icon's whole directory and its first image's header (more than 20 bytes).
bool validate_ico(ProbeCtx& c);

// Image size finders.
std::optional<std::uint64_t> size_jpeg(ProbeCtx& c);
std::optional<std::uint64_t> size_png(ProbeCtx& c);
std::optional<std::uint64_t> size_gif(ProbeCtx& c);
std::optional<std::uint64_t> size_bmp(ProbeCtx& c);
std::optional<std::uint64_t> size_tiff(ProbeCtx& c);
std::optional<std::uint64_t> size_ico(ProbeCtx& c);

// Audio and video size finders and refiners.
std::optional<std::uint64_t> size_mp4(ProbeCtx& c);
std::optional<std::uint64_t> size_mkv(ProbeCtx& c);
std::optional<std::uint64_t> size_mp3(ProbeCtx& c);
std::optional<std::uint64_t> size_ogg(ProbeCtx& c);
std::optional<std::uint64_t> size_riff(ProbeCtx& c);
std::optional<std::string_view> ext_mp4(ProbeCtx& c);
std::optional<std::string_view> ext_mkv(ProbeCtx& c);
std::optional<std::string_view> ext_riff(ProbeCtx& c);

// Document, archive, database and executable size finders and refiners.
std::optional<std::uint64_t> size_pdf(ProbeCtx& c);
std::optional<std::uint64_t> size_ole2(ProbeCtx& c);
std::optional<std::uint64_t> size_zip(ProbeCtx& c);
std::optional<std::uint64_t> size_7z(ProbeCtx& c);
std::optional<std::uint64_t> size_tar(ProbeCtx& c);
std::optional<std::uint64_t> size_iso(ProbeCtx& c);
std::optional<std::uint64_t> size_sqlite(ProbeCtx& c);
std::optional<std::uint64_t> size_pe(ProbeCtx& c);
std::optional<std::uint64_t> size_elf(ProbeCtx& c);
std::optional<std::string_view> ext_ole2(ProbeCtx& c);
std::optional<std::string_view> ext_zip(ProbeCtx& c);

}  // namespace mlr
