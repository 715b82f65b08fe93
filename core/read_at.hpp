#pragma once
// The one interface through which the engines read a medium.
#include <cstdint>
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
};

}  // namespace mlr
