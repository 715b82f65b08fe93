// MP3 streams: ID3v2 tag, Layer III frames of the three MPEG versions, ID3v1 tag.
#include <gtest/gtest.h>

#include "core/formats/format_functions.hpp"
#include "tests/core/formats/av_bytes.hpp"

namespace mlr {
namespace {

using namespace test;

// A frame whose header is `h` (big-endian), filled to `length` bytes.
Bytes frame(std::uint32_t h, std::size_t length) {
    Bytes f = be32(h);
    f.resize(length, 0x55);
    return f;
}
Bytes frames(std::uint32_t h, std::size_t length, std::size_t count) { return repeat(frame(h, length), count); }

constexpr std::uint32_t kMpeg1_128k_44100 = 0xFFFB9000;  // 417 bytes; with padding 418
constexpr std::uint32_t kMpeg2_64k_22050 = 0xFFF38000;   // 72000 × 64 / 22050 = 208
constexpr std::uint32_t kMpeg25_8k_8000 = 0xFFE31800;    // 72000 × 8 / 8000 = 72

Bytes id3(std::uint8_t flags, Bytes synchsafe, std::size_t body) {
    Bytes tag = cat({text("ID3"), Bytes{4, 0, flags}, synchsafe});
    tag.resize(tag.size() + body, 0);
    return tag;
}

TEST(SizeMp3, WalksFramesOfEveryVersion) {
    const SizeCase cases[] = {
        {"MPEG-1 128 kbit/s 44.1 kHz", frames(kMpeg1_128k_44100, 417, 3), 3 * 417},
        {"padding adds a byte", cat({frame(kMpeg1_128k_44100 | 0x200, 418), frame(kMpeg1_128k_44100, 417)}), 835},
        {"MPEG-2 64 kbit/s 22.05 kHz", frames(kMpeg2_64k_22050, 208, 4), 4 * 208},
        {"MPEG-2.5 8 kbit/s 8 kHz", frames(kMpeg25_8k_8000, 72, 5), 5 * 72},
        {"ID3v1 tag after the frames", cat({frames(kMpeg1_128k_44100, 417, 2), text("TAG"), Bytes(125, ' ')}),
         2 * 417 + 128},
        {"ID3v1 tag counted even when cut", cat({frames(kMpeg1_128k_44100, 417, 2), text("TAG")}), 2 * 417 + 128},
        {"walk stops at the first foreign bytes", cat({frames(kMpeg1_128k_44100, 417, 2), text("JUNKJUNK")}), 834},
    };
    expect_answers(size_mp3, cases);
}

TEST(SizeMp3, RefusesHeadersThatAreNotLayerIII) {
    struct Case {
        const char* what;
        std::uint32_t header;
    };
    const Case cases[] = {
        {"no sync", 0xFFCB9000}, {"reserved version", 0xFFEB9000}, {"layer I", 0xFFFF9000},
        {"layer II", 0xFFFD9000}, {"free format", 0xFFFB0000},      {"bit-rate index 15", 0xFFFBF000},
        {"reserved sample rate", 0xFFFB9C00},
    };
    for (const auto& c : cases) {
        // Behind a sound first frame the walk stops; alone, no frame is accepted.
        EXPECT_EQ(probe(size_mp3, cat({frame(kMpeg1_128k_44100, 417), frame(c.header, 417)})), 417) << c.what;
        EXPECT_EQ(probe(size_mp3, cat({id3(0, {0, 0, 0, 0}, 0), frame(c.header, 417)})), std::nullopt) << c.what;
    }
}

TEST(SizeMp3, FramesStartAfterTheId3v2Tag) {
    // Synchsafe 00 00 02 01 is 2 × 128 + 1 = 257 bytes of tag after its 10-byte header.
    const Bytes tagged = cat({id3(0, {0, 0, 2, 1}, 257), frames(kMpeg1_128k_44100, 417, 2)});
    EXPECT_EQ(probe(size_mp3, tagged), 267 + 2 * 417);
    // With the footer flag, 10 more bytes stand before the frames.
    const Bytes footer = cat({id3(0x10, {0, 0, 2, 1}, 257 + 10), frames(kMpeg1_128k_44100, 417, 2)});
    EXPECT_EQ(probe(size_mp3, footer), 277 + 2 * 417);
    // The high bit of every size byte is ignored.
    const Bytes high_bits = cat({id3(0, {0x80, 0x80, 0x82, 0x81}, 257), frames(kMpeg1_128k_44100, 417, 1)});
    EXPECT_EQ(probe(size_mp3, high_bits), 267 + 417);
}

TEST(SizeMp3, NoFrameOrNoTagHeaderIsAbsent) {
    EXPECT_EQ(probe(size_mp3, id3(0, {0, 0, 0, 20}, 20)), std::nullopt) << "a tag and nothing after it";
    EXPECT_EQ(probe(size_mp3, cat({text("ID3"), Bytes{4, 0, 0, 0}})), std::nullopt) << "tag header cut";
    EXPECT_EQ(probe(size_mp3, text("ID")), std::nullopt);
}

TEST(SizeMp3, FrameThatPassesTheLimitCountsWhole) {
    // The last header lies inside the limit: the frame it announces is counted,
    // and the scan refuses the size as larger than the bytes there.
    const Bytes file = frames(kMpeg1_128k_44100, 417, 3);
    EXPECT_EQ(probe(size_mp3, file, 417 * 2 + 10), 3 * 417);
    // A header cut by the limit ends the walk before it.
    EXPECT_EQ(probe(size_mp3, file, 417 * 2 + 3), 2 * 417);
}

TEST(SizeMp3, WalksAtMost200000Frames) {
    constexpr std::uint32_t kMpeg2_8k_24000 = 0xFFF31400;  // the shortest frame: 24 bytes
    EXPECT_EQ(probe(size_mp3, frames(kMpeg2_8k_24000, 24, 200'005)), 200'000 * 24);
}

}  // namespace
}  // namespace mlr
