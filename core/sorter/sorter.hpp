#pragma once
// Folder sorting: every file of a folder tree is identified by its content
// against the format table and given a name with the right extension; the
// chosen files are then copied into one folder per extension. The analysed
// tree is only ever read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/progress.hpp"
#include "core/format_spec.hpp"
#include "core/result.hpp"

namespace mlr {

class DestinationDir;

struct SortedFile {
    std::filesystem::path path;  // the root as given, joined with the names below it
    std::string rel;             // relative to the analysed root, "/" between components
    std::string ext;             // detected extension, no dot
    std::string label;           // the matching row's French label
    std::string new_name;        // proposed name carrying `ext`
    std::uint64_t size = 0;
    Category category = Category::Image;  // of `ext`: a DOCX found by the ZIP row is a document
};

struct SortReport {
    std::vector<SortedFile> files;  // in the walk's order
    std::uint64_t unknown = 0;      // empty, not a regular file, or no row matched
    std::uint64_t errors = 0;       // could not be examined
};

// Deepest folder level read below the root, and the path count past which no
// further folder is read (the folder being read still adds all its files).
inline constexpr std::uint64_t kMaxWalkDepth = 48;
inline constexpr std::size_t kMaxWalkPaths = 2'000'000;
// Bytes of each file searched for a signature: enough for the ISO 9660 one at 32,769.
inline constexpr std::uint64_t kIdentifyHead = 36'864;

// Appends the files below `folder`, depth first, in the system's order. Links
// (file or folder) and folders of other mounted file systems are skipped;
// folders that cannot be listed are skipped silently.
void walk_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out,
                std::uint64_t depth);

// Absent when the file is empty, not a regular file, or matches no row.
Result<std::optional<SortedFile>> identify_file(const std::filesystem::path& path);

// Fails only when the root itself cannot be listed (missing, not a folder,
// refused): every per-file problem is counted in the report. Progress comes
// after the 1st, 65th, 129th… file and once at the end; an empty callback goes on.
Result<SortReport> identify_folder(const std::filesystem::path& root, const CountCallback& progress = {});

// One file that a sorted copy went past, by its place in the list, and why.
struct SortMiss {
    std::size_t index = 0;
    Error why;
};

// What a sorted copy did: the files written, and those it went past.
struct SortCopy {
    std::vector<std::filesystem::path> written;  // in the list's order
    std::uint64_t bytes = 0;                     // copied into them
    std::vector<SortMiss> unreadable;            // the source file could not be read
    std::vector<SortMiss> failed;                // the destination refused that file alone (its name, its size)
};

// Copies each file into `dest`/ext/, never over anything that exists there.
// A file appears under its name only once copied whole. A file that cannot
// be read, or that the destination refuses alone, is counted and the copy
// goes on; a destination that can take no more (full, read-only, gone) stops
// it: what was done comes back with that error, the file being copied counted
// in `failed`. Progress comes in bytes of the listed sizes, after each step
// of at most 4 MiB and after each file; a false answer stops the copy there
// (the file being copied is removed) and gives what was done.
Partial<SortCopy> copy_sorted(const std::vector<SortedFile>& files, const DestinationDir& dest,
                              const ProgressCallback& progress = {});
// The same into the folder `dest`, opened here.
Partial<SortCopy> copy_sorted(const std::vector<SortedFile>& files, const std::filesystem::path& dest,
                              const ProgressCallback& progress = {});

// The proposed name, as the sorted copy writes it: `name` when its extension
// already is `ext` (ASCII case ignored), else `name` + "." + `ext`; made a
// safe component (sanitize_component).
std::string proposed_name(const std::string& name, std::string_view ext);

}  // namespace mlr
