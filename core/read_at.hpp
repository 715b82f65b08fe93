#pragma once
// The one interface through which the engines read a medium.
#include <cstdint>
#include <memory>
#include <span>

#include "core/result.hpp"

namespace mlr {

class ReadAt {
public:
    virtual ~ReadAt() = default;
    // Reads up to buf.size() bytes at `offset` into the start of `buf` and gives
    // how many came. Fewer than asked (none included) means the end of the medium
    // or an unreadable area; the only error is an offset that cannot be reached.
    virtual Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) = 0;
    virtual std::uint64_t size() const = 0;
    virtual std::uint32_t sector_size() const = 0;  // never 0
    // Another reader of the same medium for another thread, when reading from
    // several threads at once pays (memory, an image file, a solid-state
    // disk). Absent when it does not (a rotating disk, whose head would go to
    // and fro) or cannot be made: the medium is then read by one thread at a time.
    virtual std::unique_ptr<ReadAt> parallel_reader() const { return nullptr; }
    // The open file behind this reader, to tell one medium from another
    // (fstat, and the identifiers it carries); -1 for a reader with none of
    // its own (memory, a view).
    virtual int file_descriptor() const { return -1; }
    // Where this reader's first byte lies in that file: a partition read
    // through its disk's descriptor begins at its start.
    virtual std::uint64_t descriptor_offset() const { return 0; }
    // The bytes at [offset, offset + len) when this reader already holds them
    // all in memory (a scan's chunk), valid while it holds them; empty
    // otherwise. What read_at would copy out of them, without the copy.
    virtual std::span<const std::uint8_t> in_memory(std::uint64_t /*offset*/, std::uint64_t /*len*/) const {
        return {};
    }
};

// Bytes the medium holds from `offset` on, 0 at or past its end: the most a
// read there can give, so no buffer for it needs to be larger. Sizes read from
// a damaged medium can be huge; this keeps them from turning into allocations.
inline std::uint64_t bytes_held_from(const ReadAt& medium, std::uint64_t offset) {
    const std::uint64_t size = medium.size();
    return offset < size ? size - offset : 0;
}

}  // namespace mlr
