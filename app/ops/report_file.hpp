#pragma once
// The report file "rapport.json" that a carved recovery leaves beside the
// files it wrote: one record per written file, indented by two spaces.
#include <filesystem>
#include <string>
#include <vector>

#include "core/carver/recover.hpp"
#include "core/destination_dir.hpp"
#include "core/result.hpp"

namespace mlr::app::ops {

inline constexpr const char* kReportName = "rapport.json";

// The report's text: "[]" when empty, else one object per record with the
// keys path, offset, size, ext, category, sha256, size_source, and for a file
// cut short "incomplete": true and "unread" (the bytes the medium did not
// give). Fails when a path is not valid UTF-8 text.
Result<std::string> report_text(const std::vector<RecoveredFile>& records);

// Writes `text` as "rapport.json" in `dir`, or as the first free
// "rapport (n).json" when that name is taken: a file already there, the
// user's own or an earlier report, is never replaced. The text reaches the
// disk under a temporary name before it takes its own, so a crash never
// leaves a half-written report. Gives the report's path.
Result<std::filesystem::path> write_report(const DestinationDir& dir, const std::string& text);

}  // namespace mlr::app::ops
