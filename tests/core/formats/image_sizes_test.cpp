#include <gtest/gtest.h>

#include "core/formats/format_functions.hpp"
#include "tests/core/formats/byte_builder.hpp"

namespace mlr::test {
namespace {

using namespace std::literals;
using Size = std::optional<std::uint64_t>;

struct ImageSizeCase {
    const char* what;
    Bytes bytes;
    std::uint64_t tail;  // bytes of noise after the file, before the end of the medium
    Size size;
};

void run_cases(SizeFn fn, const std::vector<ImageSizeCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(run_placed(fn, c.bytes, c.tail), c.size) << c.what;
}

// ---- JPEG ----

Bytes& segment(Bytes& b, int marker, std::size_t payload, int fill = 0) {
    put(b, {0xFF, marker});
    put16be(b, static_cast<std::uint32_t>(payload + 2));
    b.insert(b.end(), payload, static_cast<std::uint8_t>(fill));
    return b;
}
Bytes jpeg_head() {
    Bytes b;
    put(b, {0xFF, 0xD8});
    segment(b, 0xE0, 14);
    segment(b, 0xDB, 65, 1);
    segment(b, 0xC0, 15, 1);
    return segment(b, 0xC4, 30, 1);
}
Bytes jpeg_with_scan(std::initializer_list<int> scan) {
    Bytes b = jpeg_head();
    segment(b, 0xDA, 10, 1);
    return put(b, scan);
}

TEST(SizeJpeg, WalksSegmentsAndScans) {
    Bytes stuffed = jpeg_with_scan({0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xFF, 0xD9});
    const std::uint64_t stuffed_len = stuffed.size();
    put(stuffed, {0xFF, 0xD9, 0x00});  // a later D9 is not the end

    // An Exif thumbnail: a whole JPEG, with its own D9, inside APP1.
    Bytes thumb = jpeg_with_scan({0x11, 0x22, 0xFF, 0xD9});
    Bytes exif;
    put(exif, {0xFF, 0xD8});
    put(exif, {0xFF, 0xE1});
    put16be(exif, static_cast<std::uint32_t>(thumb.size() + 8));
    put(exif, "Exif\0\0"sv);
    exif.insert(exif.end(), thumb.begin(), thumb.end());
    Bytes rest = jpeg_with_scan({0x01, 0x02, 0xFF, 0xD9});
    exif.insert(exif.end(), rest.begin() + 2, rest.end());

    // Two scans, as in a progressive file, a restart and a TEM marker between segments, and fill bytes.
    Bytes progressive = jpeg_with_scan({0x10, 0x20});
    segment(progressive, 0xC4, 20, 1);
    segment(progressive, 0xDA, 8, 1);
    put(progressive, {0x30, 0xFF, 0x00});
    put(progressive, {0xFF, 0xFF, 0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xD9});

    Bytes length_one;
    put(length_one, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01});
    put_zeros(length_one, 20);

    Bytes no_marker = jpeg_head();
    put(no_marker, {0x00, 0xFF, 0xD9});

    Bytes cut_after_scan = jpeg_with_scan({0x12, 0xFF, 0x00, 0x34});

    Bytes segment_past_end = jpeg_head();
    segment(segment_past_end, 0xE2, 300);
    segment_past_end.resize(segment_past_end.size() - 100);

    Bytes eoi_right_away;
    put(eoi_right_away, {0xFF, 0xD8, 0xFF, 0xD9});

    run_cases(size_jpeg, {
        {"scan with FF 00, FF D3 and FF FF D9", stuffed, 64, stuffed_len},
        {"Exif thumbnail skipped with its segment", exif, 64, exif.size()},
        {"two scans, fill, restart and TEM", progressive, 64, progressive.size()},
        {"end of image at once", eoi_right_away, 0, 4},
        {"segment length 1", length_one, 64, std::nullopt},
        {"byte after a segment is not FF", no_marker, 64, std::nullopt},
        {"scan without a marker before the limit", cut_after_scan, 0, std::nullopt},
        {"segment running past the limit", segment_past_end, 0, std::nullopt},
    });
}

// The entropy-coded data is read a window at a time: FF bytes that end a
// window (their next byte lies in the next one) and long scans of real-looking
// data lead to the right marker.
TEST(SizeJpeg, LongScansAcrossWindows) {
    Bytes seams = jpeg_with_scan({});
    const std::size_t scan = seams.size();
    put_zeros(seams, 300'000);
    for (std::size_t at = scan + 65'535; at + 1 < seams.size(); at += 65'536) seams[at] = 0xFF;
    put(seams, {0xFF, 0xD9});

    Bytes coded = jpeg_with_scan({});
    Bytes data = noise(300'000, 5);
    for (std::size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF) data[i + 1] = 0x00;  // stuffed, as an encoder writes it
    data.back() = 0x00;
    coded.insert(coded.end(), data.begin(), data.end());
    put(coded, {0xFF, 0xD9});

    for (const Bytes* b : {&seams, &coded}) {
        EXPECT_EQ(run_placed(size_jpeg, *b, 1000), b->size());
        EXPECT_EQ(run_placed(size_jpeg, *b, 1000, 0), b->size());
    }
}

// The walk's bounds: 200,000 steps (a fill byte is one), and 200,000 skipped
// FF bytes in one scan, after which the walk goes on from the byte after the
// last of them (here a stuffed 00, so the walk fails).
TEST(SizeJpeg, StepAndSkipBounds) {
    auto fills = [](std::size_t n) {
        Bytes b{0xFF, 0xD8};
        b.insert(b.end(), n, 0xFF);
        return put(b, {0xD9});
    };
    auto stuffed = [](std::size_t n) {
        Bytes b = jpeg_with_scan({});
        for (std::size_t i = 0; i < n; ++i) put(b, {0x5A, 0xFF, 0x00});
        return put(b, {0xFF, 0xD9});
    };
    const Bytes within = fills(200'000), beyond = fills(200'001);  // n fill bytes: n steps with the end
    const Bytes skips_within = stuffed(199'999), skips_beyond = stuffed(200'000);
    EXPECT_EQ(run_placed(size_jpeg, within), within.size());
    EXPECT_EQ(run_placed(size_jpeg, beyond), std::nullopt);
    EXPECT_EQ(run_placed(size_jpeg, skips_within), skips_within.size());
    EXPECT_EQ(run_placed(size_jpeg, skips_beyond), std::nullopt);
}

// An unreadable area inside the scan ends the readable data there; one after
// the file's end does not matter.
TEST(SizeJpeg, UnreadableAreaInTheScan) {
    Bytes b = jpeg_with_scan({});
    const std::size_t scan = b.size();
    put_zeros(b, 90'000);
    put(b, {0xFF, 0xD9});
    const std::uint64_t len = b.size();
    put_zeros(b, 100'000);
    for (auto [hole, size] : {std::pair<std::size_t, Size>{scan + 80'000, std::nullopt}, {len + 10'000, len}}) {
        MemReader m(b);
        m.add_bad_range(hole, hole + 512);
        ProbeCtx ctx(m, 0, b.size());
        EXPECT_EQ(size_jpeg(ctx), size) << hole;
    }
}

// ---- PNG ----

Bytes& chunk(Bytes& b, std::string_view type, std::size_t len, std::uint32_t stated) {
    put32be(b, stated);
    put(b, type);
    put_zeros(b, len + 4);
    return b;
}
Bytes png(std::string_view second_type = "IDAT", std::uint32_t iend_len = 0) {
    Bytes b;
    put(b, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    chunk(b, "IHDR", 13, 13);
    chunk(b, second_type, 40, 40);
    return chunk(b, "IEND", 0, iend_len);
}

TEST(SizePng, WalksChunksToIend) {
    const std::uint64_t usual = png().size();
    Bytes huge;
    put(huge, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    chunk(huge, "IHDR", 13, 0x8000'0000u);
    Bytes cut = png();
    cut.resize(cut.size() - 12);
    run_cases(size_png, {
        {"usual", png(), 100, usual},
        {"lower-case ancillary chunk", png("tEXt"), 100, usual},
        {"IEND stating a length of 4", png("IDAT", 4), 100, usual + 4},
        {"chunk type with a digit", png("ID4T"), 100, std::nullopt},
        {"chunk length of 2^31", huge, 100, std::nullopt},
        {"no IEND before the limit", cut, 0, std::nullopt},
    });
}

// ---- GIF ----

Bytes gif(std::string_view version, int screen_packed) {
    Bytes b;
    put(b, version);
    put(b, {16, 0, 16, 0, screen_packed, 0, 0});
    if (screen_packed & 0x80) put_zeros(b, 3u << ((screen_packed & 7) + 1));
    return b;
}
Bytes& sub_blocks(Bytes& b, std::initializer_list<int> sizes) {
    for (int s : sizes) {
        b.push_back(static_cast<std::uint8_t>(s));
        b.insert(b.end(), static_cast<std::size_t>(s), 0x55);
    }
    return put(b, {0});
}

TEST(SizeGif, WalksBlocksToTheTrailer) {
    Bytes trailer_only = gif("GIF87a", 0x00);
    put(trailer_only, {0x3B});

    Bytes animated = gif("GIF89a", 0x82);  // global table of 8 colours
    put(animated, {0x21, 0xFF});
    sub_blocks(animated, {11, 3});  // application extension
    for (int frame = 0; frame < 2; ++frame) {
        put(animated, {0x21, 0xF9});
        sub_blocks(animated, {4});
        put(animated, {0x2C, 0, 0, 0, 0, 16, 0, 16, 0, frame ? 0x81 : 0x00});
        if (frame) put_zeros(animated, 12);  // local table of 4 colours
        put(animated, {2});                  // LZW code size
        sub_blocks(animated, {255, 17});
    }
    put(animated, {0x3B});
    const std::uint64_t animated_len = animated.size();
    put(animated, {0x00, 0x3B});  // bytes that merely look like a trailer

    Bytes unknown = gif("GIF89a", 0x00);
    put(unknown, {0x2D, 0x3B});

    Bytes endless = gif("GIF89a", 0x00);
    put(endless, {0x21, 0x01});
    endless.insert(endless.end(), 200, 0x01);

    run_cases(size_gif, {
        {"GIF87a, no table, trailer at once", trailer_only, 50, 14},
        {"animation with global and local tables", animated, 50, animated_len},
        {"unknown block introducer", unknown, 50, std::nullopt},
        {"sub-blocks running to the limit", endless, 0, std::nullopt},
    });
}

// ---- BMP and ICO ----

TEST(SizeBmp, TakesTheFileSizeField) {
    auto bmp = [](std::uint32_t size) {
        Bytes b;
        put(b, "BM");
        put32le(b, size);
        return put_zeros(b, 60);
    };
    run_cases(size_bmp, {
        {"size 25", bmp(25), 0, std::nullopt},
        {"size 26", bmp(26), 0, 26},
        {"size beyond the limit (the scan judges it)", bmp(1'000'000), 0, 1'000'000},
        {"size 0xFFFFFFFF", bmp(0xFFFF'FFFFu), 0, 0xFFFF'FFFFu},
    });
}

Bytes ico(std::uint32_t count, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> entries) {
    Bytes b;
    put(b, {0, 0, 1, 0});
    put16le(b, count);
    for (auto [bytes, offset] : entries) {
        put(b, {16, 16, 0, 0, 1, 0, 32, 0});
        put32le(b, bytes);
        put32le(b, offset);
    }
    return b;
}

TEST(SizeIco, LargestImageEndInTheDirectory) {
    Bytes two = ico(2, {{100, 38}, {50, 138}});
    put_zeros(two, 150);
    run_cases(size_ico, {
        {"two images", two, 0, 188},
        {"directory only, image before the end of the directory", ico(1, {{4, 6}}), 0, 22},
        {"image past the limit", ico(1, {{0x1000, 0xFFFF'FFF0u}}), 0, 0xFFFF'FFF0ull + 0x1000},
        {"0 images", ico(0, {}), 64, std::nullopt},
        {"513 images", ico(513, {{100, 22}}), 8192, std::nullopt},
        {"directory cut short", ico(3, {{100, 54}, {100, 154}}), 0, std::nullopt},
    });
}

}  // namespace
}  // namespace mlr::test
