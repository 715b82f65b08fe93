// MP3 streams: an optional ID3v2 tag, a run of MPEG audio Layer III frames
// (MPEG-1, MPEG-2 and MPEG-2.5), and an optional 128-byte ID3v1 tag.
#include <cstring>

#include "core/checked.hpp"
#include "core/formats/format_functions.hpp"

namespace mlr {
namespace {

constexpr std::uint64_t kMaxFrames = 200'000;
constexpr std::uint64_t kId3v1Size = 128;

// Layer III bit rates in kbit/s by index; 0 (free format) and 15 are refused earlier.
constexpr std::uint32_t kBitrateMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr std::uint32_t kBitrateMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr std::uint32_t kRateMpeg1[3] = {44100, 48000, 32000};
constexpr std::uint32_t kRateMpeg2[3] = {22050, 24000, 16000};
constexpr std::uint32_t kRateMpeg25[3] = {11025, 12000, 8000};

// Length in bytes of the Layer III frame whose header is `h`, or 0 when the
// header is not one.
std::uint32_t frame_length(std::uint32_t h) {
    if (h < 0xFFE00000u) return 0;  // the 11 sync bits
    const std::uint32_t version = (h >> 19) & 3;
    const std::uint32_t layer = (h >> 17) & 3;
    const std::uint32_t rate_index = (h >> 12) & 15;
    const std::uint32_t sample_index = (h >> 10) & 3;
    if (version == 1 || layer != 1 || rate_index == 0 || rate_index == 15 || sample_index == 3) return 0;
    const bool mpeg1 = version == 3;
    const std::uint32_t kbps = mpeg1 ? kBitrateMpeg1[rate_index] : kBitrateMpeg2[rate_index];
    const std::uint32_t rate = mpeg1 ? kRateMpeg1[sample_index]
                               : version == 2 ? kRateMpeg2[sample_index]
                                              : kRateMpeg25[sample_index];
    return (mpeg1 ? 144000 : 72000) * kbps / rate + ((h >> 9) & 1);
}

}  // namespace

std::optional<std::uint64_t> size_mp3(ProbeCtx& c) {
    const auto magic = c.bytes(0, 3);
    if (!magic) return std::nullopt;
    std::uint64_t start = 0;
    if (std::memcmp(magic->data(), "ID3", 3) == 0) {
        const auto header = c.bytes(5, 5);  // flags, then the synchsafe size
        if (!header) return std::nullopt;
        const auto& h = *header;
        const std::uint64_t tag = (std::uint64_t{h[1] & 0x7Fu} << 21) | (std::uint64_t{h[2] & 0x7Fu} << 14) |
                                  (std::uint64_t{h[3] & 0x7Fu} << 7) | std::uint64_t{h[4] & 0x7Fu};
        start = 10 + tag + ((h[0] & 0x10) ? 10 : 0);  // a footer repeats the 10-byte header
    }

    std::uint64_t pos = start;
    for (std::uint64_t frames = 0; frames < kMaxFrames && pos < c.limit(); ++frames) {
        const auto h = c.u32be(pos);
        if (!h) break;
        const std::uint32_t len = frame_length(*h);
        if (len < 24) break;
        const auto next = checked_add(pos, len);
        if (!next) return std::nullopt;
        pos = *next;
    }
    if (pos == start) return std::nullopt;

    const auto tag = c.bytes(pos, 3);
    if (!tag || std::memcmp(tag->data(), "TAG", 3) != 0) return pos;
    return checked_add(pos, kId3v1Size);
}

}  // namespace mlr
