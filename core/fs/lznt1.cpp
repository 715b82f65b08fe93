/*
 * Decompresses LZNT1 data chunk by chunk. lznt1_decompress reads a 2-byte header for each chunk:
 * its low 12 bits give the body length minus one, and its top bit marks a compressed body. Each
 * body is either decoded by decompress_chunk or copied as is into a window of `out` of up to 4,096
 * bytes, and the rest of that window is filled with zeros. decompress_chunk reads flag bytes whose
 * bits, lowest first, choose between a literal byte and a 16-bit back-reference.
 */
#include "core/fs/lznt1.hpp"

#include <algorithm>
#include <cstring>

namespace mlr {

namespace {

constexpr std::size_t kChunk = 4096;
constexpr std::uint16_t kCompressed = 0x8000;

// One compressed chunk's tokens into `out` (at most one chunk); false when a
// token is cut off or reaches back before the chunk's start.
bool decompress_chunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t& made) {
    std::size_t i = 0;
    made = 0;
    while (i < in.size() && made < out.size()) {
        const std::uint8_t flags = in[i++];
        // Each flag byte governs up to eight items; the loop stops early when the input or the
        // chunk runs out.
        for (int bit = 0; bit < 8 && i < in.size() && made < out.size(); ++bit) {
            if (!(flags & (1u << bit))) {
                out[made++] = in[i++];
                continue;
            }
            if (i + 2 > in.size()) return false;
            const std::uint16_t token = static_cast<std::uint16_t>(in[i] | (in[i + 1] << 8));
            i += 2;
            // A reference with nothing produced yet has no byte to copy from.
            if (made == 0) return false;
            // The further into the chunk, the more bits the distance takes.
            unsigned distance_bits = 4;
            while ((std::size_t{1} << distance_bits) < made) ++distance_bits;
            // The bits for the distance grow with the output produced so far. With made=20 the
            // distance takes 5 bits, since 32 ≥ 20, and the length 11. Token 0x0805 then gives
            // distance (0x0805>>11)+1 = 2 and length 5+3 = 8.
            const unsigned length_bits = 16 - distance_bits;
            const std::size_t distance = (token >> length_bits) + 1u;
            std::size_t length = (token & ((1u << length_bits) - 1)) + 3u;
            if (distance > made) return false;
            // A copy that would run past the chunk is cut at its end, not treated as damage.
            length = std::min(length, out.size() - made);
            // Byte by byte: a copy may overlap what it produces.
            for (std::size_t k = 0; k < length; ++k, ++made) out[made] = out[made - distance];
        }
    }
    return true;
}

}  // namespace

Lznt1Result lznt1_decompress(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    Lznt1Result r;
    std::size_t pos = 0;
    while (pos + 2 <= in.size() && r.produced < out.size()) {
        const std::uint16_t header = static_cast<std::uint16_t>(in[pos] | (in[pos + 1] << 8));
        // A zero header ends the stream.
        if (header == 0) break;
        // Header 0xB003 is compressed, with a 4-byte body.
        const std::size_t body = (header & 0x0FFF) + 1u;
        pos += 2;
        const std::size_t avail = std::min(body, in.size() - pos);
        const std::span<const std::uint8_t> data = in.subspan(pos, avail);
        const std::span<std::uint8_t> dest = out.subspan(r.produced, std::min(kChunk, out.size() - r.produced));
        // A body cut off by the end of `in` is still decoded as far as it goes, then reported.
        if (avail < body) r.damaged = true;
        std::size_t made = 0;
        if (header & kCompressed) {
            if (!decompress_chunk(data, dest, made)) r.damaged = true;
        } else {
            made = std::min(data.size(), dest.size());
            std::memcpy(dest.data(), data.data(), made);
        }
        std::fill(dest.begin() + static_cast<std::ptrdiff_t>(made), dest.end(), std::uint8_t{0});
        // The full window counts as produced even when fewer bytes were decoded, since every chunk
        // stands for a whole window.
        r.produced += dest.size();
        // The damaged chunk is kept, zero-filled, and no later chunk is read.
        if (r.damaged) break;
        pos += avail;
    }
    return r;
}

}  // namespace mlr
