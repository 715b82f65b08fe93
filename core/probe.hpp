#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The bounded view through which every format function looks at one candidate
// file inside a medium. Offsets are relative to the candidate's first byte;
// nothing at or beyond `limit` is ever read. Small reads are served from a
// cached window of at least 64 KiB, so a field-by-field walk costs one read of
// the medium per 64 KiB.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/read_at.hpp"

namespace mlr {

class ProbeCtx {
public:
    static constexpr std::uint64_t kWindow = 64 * 1024;
    static constexpr std::uint64_t kSearchChunk = 32 * 1024;

    ProbeCtx(ReadAt& source, std::uint64_t base, std::uint64_t limit)
        : source_(&source), base_(base), limit_(limit) {}

    std::uint64_t base() const { return base_; }
    std::uint64_t limit() const { return limit_; }

    // Exactly `len` bytes at `off`, valid until the next call on this context;
    // absent when they pass the limit or the medium gives fewer.
    std::optional<std::span<const std::uint8_t>> bytes(std::uint64_t off, std::uint64_t len);
    std::optional<std::uint16_t> u16le(std::uint64_t off);
    std::optional<std::uint32_t> u32le(std::uint64_t off);
    std::optional<std::uint32_t> u32be(std::uint64_t off);

    // First occurrence of `pattern` that begins at or after `from` and ends
    // before min(from + max_len, limit). Does not touch the window of bytes().
    std::optional<std::uint64_t> find(std::uint64_t from, std::span<const std::uint8_t> pattern,
                                      std::uint64_t max_len);

private:
    std::vector<std::uint8_t> cache_;
    std::vector<std::uint8_t> search_buf_;
    ReadAt* source_;
    std::uint64_t base_;
    std::uint64_t limit_;
    std::uint64_t win_start_ = 0;
    std::uint64_t win_len_ = 0;
};

}  // namespace mlr
