#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// LZNT1, the compression of NTFS compressed files: one compression unit at a time.
#include <cstddef>
#include <cstdint>
#include <span>

namespace mlr {

struct Lznt1Result {
    std::size_t produced = 0;  // bytes of `out` written, from its start
    bool damaged = false;      // the stream broke off inside a chunk or pointed before its chunk
};

// Decompresses the chunks of `in` into `out`, up to a chunk header of 0, the
// end of `in` or the end of `out`. Every chunk stands for 4,096 bytes: one that
// decompresses to fewer is followed by zeros up to its end. Bytes of `out` past
// `produced` are left as they were. Never reads or writes outside the spans.
Lznt1Result lznt1_decompress(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace mlr
