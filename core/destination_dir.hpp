#pragma once
// The folder that a recovery writes into, opened once at the start. Every
// folder and file beneath it is made relative to that descriptor, each folder
// opened without following a link, so nothing met inside the destination (a
// link to another disk, a folder swapped for one during the work) sends a
// byte outside it. The path the user chose may pass through links of its
// own: those are followed once, when it is opened.
#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/output_file.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace mlr {

class DestinationDir {
public:
    // Creates the folder with its missing parents and opens it.
    static Result<DestinationDir> open(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }

    // Starts a file to be named `name` in the folders `folders` beneath the
    // destination (each a name already made safe, none "." or ".."). A folder
    // that exists as anything but a real folder (a link, a file) is left as
    // it is, and the first free "name (n)" beside it is used instead. Refused
    // once the destination was moved or replaced.
    Result<OutputFile> create(std::span<const std::string> folders, std::string_view name) const;

    // Fails, naming the path, once the path no longer leads to the folder held
    // open: whatever is written through the path from then on would land
    // somewhere else than the files already written.
    Status still_in_place() const;

    // True when `error`, met writing one file, means that the destination
    // itself can take no more: full, failing, gone, or refusing every file
    // (read-only, or its own folder closed to this account). A refusal of
    // one folder or file beneath it (a folder of another owner, a read-only
    // mount inside it) concerns that file alone.
    bool lost(const Error& error) const;

    // Flushes everything written beneath the destination to its disk, so
    // that the end of the work is announced with the data stored.
    Status sync() const;

private:
    DestinationDir(UniqueFd fd, std::filesystem::path path, dev_t dev, ino_t ino)
        : fd_(std::move(fd)), path_(std::move(path)), dev_(dev), ino_(ino) {}

    UniqueFd fd_;
    std::filesystem::path path_;
    dev_t dev_;
    ino_t ino_;
};

// The error of a destination moved or replaced during the work: it ends the
// work rather than one file.
bool is_destination_moved(const Error& error);

}  // namespace mlr
