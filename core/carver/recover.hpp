#pragma once
// Writes the hits of a deep scan into one file each, sorted into a folder per
// category, hashed as they pass; drops files that came out too short and,
// when asked, exact duplicates.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/carver/hit.hpp"
#include "core/progress.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

class DestinationDir;

struct RecoveredFile {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;  // bytes written: at most the hit's size
    std::string ext;
    Category category = Category::Image;
    std::string sha256;  // 64 lower-case hexadecimal digits
    SizeSource size_source = SizeSource::Capped;
    // Bytes of the hit that the medium did not give: a file cut short, kept
    // under the half-size rule, is incomplete and told apart.
    std::uint64_t unread = 0;
};

// "000005_0x00000000001000.jpg": the hit's index (6 digits at least) and
// offset (14 hexadecimal digits at least), never cut.
std::string carved_file_name(std::uint64_t index, std::uint64_t offset, std::string_view ext);

// What a recovery kept, and what it dropped and why. Hits after a stop are in
// none of these counts.
struct CarveOutcome {
    std::vector<RecoveredFile> files;  // the files kept, in the order of their hits
    std::uint64_t duplicates = 0;      // dropped: the same bytes were already kept (dedupe)
    std::uint64_t unreadable = 0;      // dropped: empty, or less than half of it could be read
};

// Nothing that exists in the destination is ever replaced: a name already
// taken gets " (n)" before its extension, and a file takes its name only once
// whole and kept. A false answer of the callback removes the file being
// written and returns what was kept so far as a success. A failure (a folder
// or file that cannot be made or written, a read that cannot be positioned)
// removes the file being written too, and returns what was kept with the error
// (a failed read of the medium told as the source's, Error::from_source).
Partial<CarveOutcome> recover_hits(ReadAt& medium, const std::vector<Hit>& hits, const DestinationDir& dest,
                                   bool dedupe, const ProgressCallback& progress);
// The same into the folder `dest`, opened here.
Partial<CarveOutcome> recover_hits(ReadAt& medium, const std::vector<Hit>& hits, const std::filesystem::path& dest,
                                   bool dedupe, const ProgressCallback& progress);

}  // namespace mlr
