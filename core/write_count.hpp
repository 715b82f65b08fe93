#pragma once
// What one file written from a source holds: its length, and the bytes of it
// that could not be read (zeros in their place, or missing at its end). A
// file with any unread byte is incomplete, never counted as a whole good file.
#include <cstdint>

namespace mlr {

struct WriteCount {
    std::uint64_t bytes = 0;   // the file's length: what it holds, holes and zeros included
    std::uint64_t unread = 0;  // of the file's recorded extent, could not be read
    // Its recorded size cannot fit the medium it came from: the file is not
    // whole, and `unread` counts only up to what the medium could hold.
    bool impossible_size = false;
    bool incomplete() const { return unread != 0 || impossible_size; }
};

}  // namespace mlr
