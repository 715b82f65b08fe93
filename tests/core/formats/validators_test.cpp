/*
 * Checks the validators of format table rows, looked up by key with table_row. Every corpus file
 * of a row must pass its row's validator. Hand-built headers that differ from a valid one in a
 * single field, or are cut short, must be refused. Two property tests bound how far the validators
 * read. The helpers build headers with byte_builder's put functions, and cut and with_byte return
 * altered copies, so one builder serves many cases.
 */
#include <gtest/gtest.h>

#include "core/formats/format_functions.hpp"
#include "tests/core/formats/byte_builder.hpp"

namespace mlr::test {
using namespace std::literals;

namespace {

// A missing validator is reported as a failure by itself; the false return only lets the caller go
// on.
bool validate(std::string_view key, const Bytes& file) {
    const auto row = table_row(key);
    if (row.validate_fn == nullptr) {
        ADD_FAILURE() << key << " has no validator";
        return false;
    }
    return run_placed(row.validate_fn, file, 0);  // the file ends where the medium ends
}

// Every real file of a row with a validator passes it, also when it lies deep
// inside a medium.
TEST(Validators, AcceptEveryCorpusFileOfTheirRow) {
    int checked = 0;
    for (const auto& f : corpus_all()) {
        const auto row = table_row(f.key);
        if (row.validate_fn == nullptr) continue;
        SCOPED_TRACE(f.name());
        const auto bytes = read_bytes(f.path);
        EXPECT_TRUE(run_placed(row.validate_fn, bytes, 512));
        ++checked;
    }
    // At least 8 files must have been checked, so an empty or mislabelled corpus cannot pass
    // without testing anything.
    EXPECT_GE(checked, 8) << "the image group alone has JPEG, BMP and PSD files";
}

struct ValidatorCase {
    const char* what;
    const char* key;
    Bytes bytes;
    bool valid;
};

// `head` followed by `pad` zeros, 32 by default, so a case about a header is not also a case about
// a short file.
Bytes with(std::initializer_list<int> head, std::size_t pad = 32) {
    Bytes b;
    put(b, head);
    return put_zeros(b, pad);
}
Bytes text_then(std::string_view text, std::initializer_list<int> rest, std::size_t pad = 32) {
    Bytes b;
    put(b, text);
    put(b, rest);
    return put_zeros(b, pad);
}
// Signature, big-endian version at 4, six zero bytes, big-endian channel count at 12, then 14
// zeros, for 28 bytes in all. Cutting to 13 therefore ends inside the channel count.
Bytes psd(int version, int channels) {
    Bytes b;
    put(b, "8BPS");
    put16be(b, version);
    put_zeros(b, 6);
    put16be(b, channels);
    return put_zeros(b, 14);
}
// Signature, then little-endian file size at 2, reserved at 6, pixel offset at 10 and DIB header
// size at 14, then 40 zeros, so cutting to 17 ends inside the DIB size. The accepted cases put the
// pixels at 14 plus the DIB size, for example 54 for 40.
Bytes bmp(std::uint32_t file_size, std::uint32_t reserved, std::uint32_t pixels, std::uint32_t dib) {
    Bytes b;
    put(b, "BM");
    put32le(b, file_size);
    put32le(b, reserved);
    put32le(b, pixels);
    put32le(b, dib);
    return put_zeros(b, 40);
}
// A 4-byte header size, then a 16-byte class identifier that the cases alter at bytes 8 and 19,
// then the link flags at 20.
Bytes lnk() {
    Bytes b;
    put(b, {0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46});
    put32le(b, 0x9B);  // link flags
    return put_zeros(b, 52);
}
Bytes cut(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}
Bytes with_byte(Bytes b, std::size_t at, int v) {
    b[at] = static_cast<std::uint8_t>(v);
    return b;
}

// One entry of an icon directory: what the entry says of its image.
struct IconEntry {
    // The defaults are the values an accepted entry carries, so the cases override one field at a
    // time.
    std::uint32_t bytes, offset;
    int reserved = 0, planes = 1, bits = 32;
};
// A 6-byte header of reserved 0, type 1 and a little-endian image count, then one 16-byte entry
// per image: width and height 16, colour count 0, reserved, planes, bits, byte count and offset.
// With one entry the directory is 22 bytes, so an image at offset 22 follows it directly.
Bytes icon_directory(std::initializer_list<IconEntry> entries) {
    Bytes b;
    put(b, {0, 0, 1, 0});
    put16le(b, static_cast<std::uint32_t>(entries.size()));
    for (const IconEntry& e : entries) {
        put(b, {16, 16, 0, e.reserved});
        put16le(b, e.planes);
        put16le(b, e.bits);
        put32le(b, e.bytes);
        put32le(b, e.offset);
    }
    return b;
}
// `b` followed by the image header of a 16×16 icon bitmap (its height counts
// the AND mask), then by `pad` zeros.
Bytes then_bitmap(Bytes b, std::size_t pad = 0, std::int32_t width = 16, std::int32_t height = 32, int header = 40) {
    // Writes the 16 header bytes the icon test keeps (header size, width, height, 1 plane, 32
    // bits), then 24 zeros to finish a 40-byte header, then `pad` more zeros.
    put32le(b, static_cast<std::uint32_t>(header));
    put32le(b, static_cast<std::uint32_t>(width));
    put32le(b, static_cast<std::uint32_t>(height));
    put16le(b, 1);
    put16le(b, 32);
    return put_zeros(b, 24 + pad);
}
// The 40-byte header, 16 × 16 pixels of 4 bytes each and an AND mask of 16 rows of 4 bytes: 40 +
// 1024 + 64 = 1128.
constexpr std::uint32_t kBitmapBytes = 40 + 16 * 16 * 4 + 16 * 4;
// A whole icon of one 16×16 bitmap, as Windows writes it.
Bytes bitmap_icon(std::int32_t width = 16, std::int32_t height = 32, int header = 40) {
    // The directory's 22 bytes, the 40-byte header, then 1088 bytes of pixels and mask, so the
    // image ends exactly at 22 + 1128.
    return then_bitmap(icon_directory({{kBitmapBytes, 22}}), kBitmapBytes - 40, width, height, header);
}
Bytes png_icon() {
    // The entry claims 200 bytes at 22, and the 8-byte PNG signature plus 192 zeros supply exactly
    // that.
    Bytes b = icon_directory({{200, 22}});
    put(b, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    return put_zeros(b, 192);
}
Bytes padded(Bytes b, std::size_t n) { return put_zeros(b, n); }
// The start of the up-case table that exFAT and NTFS write on every volume:
// each UTF-16 unit maps to itself.
Bytes identity_upcase() {
    Bytes b;
    // Units 0, 1 and 2 give the bytes 00 00 01 00 02 00, which read as an icon header of type 1
    // with two images. The validator must therefore look past the header to refuse this table.
    for (std::uint32_t unit = 0; unit < 2048; ++unit) put16le(b, unit);
    return b;
}

// For each format, valid headers sit next to variants that change one field or cut the file. For
// JPEG the byte after FF D8 FF is taken as a marker: C0 is the lowest accepted, and FF, D0, D9 and
// DA are refused as the first marker.
TEST(Validators, NearMissesAreRefused) {
    // In the icon cases, byte 9 is the first entry's reserved byte and byte 10 its planes. With
    // two entries the directory is 38 bytes, so side by side the second image starts at 38 + 1128,
    // and one byte earlier overlaps the first.
    const ValidatorCase cases[] = {
        {"jpeg APP0", "jpeg", with({0xFF, 0xD8, 0xFF, 0xE0}), true},
        {"jpeg DQT", "jpeg", with({0xFF, 0xD8, 0xFF, 0xDB}), true},
        {"jpeg lowest marker C0", "jpeg", with({0xFF, 0xD8, 0xFF, 0xC0}), true},
        {"jpeg fill byte FF", "jpeg", with({0xFF, 0xD8, 0xFF, 0xFF}), false},
        {"jpeg BF", "jpeg", with({0xFF, 0xD8, 0xFF, 0xBF}), false},
        {"jpeg comment FE", "jpeg", with({0xFF, 0xD8, 0xFF, 0xFE}), true},
        {"jpeg DRI", "jpeg", with({0xFF, 0xD8, 0xFF, 0xDD}), true},
        {"jpeg restart marker D0 first", "jpeg", with({0xFF, 0xD8, 0xFF, 0xD0}), false},
        {"jpeg end right after the start (up-case table)", "jpeg", with({0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xDA}), false},
        {"jpeg scan before any frame", "jpeg", with({0xFF, 0xD8, 0xFF, 0xDA}), false},
        {"jpeg of three bytes", "jpeg", with({0xFF, 0xD8, 0xFF}, 0), false},

        {"psd version 1, 3 channels", "psd", psd(1, 3), true},
        {"psd 1 channel", "psd", psd(1, 1), true},
        {"psd 56 channels", "psd", psd(1, 56), true},
        {"psd large document (version 2)", "psd", psd(2, 3), false},
        {"psd 0 channels", "psd", psd(1, 0), false},
        {"psd 57 channels", "psd", psd(1, 57), false},
        {"psd cut before the channels", "psd", cut(psd(1, 3), 13), false},

        {"gzip flags 1F", "gzip", with({0x1F, 0x8B, 0x08, 0x1F}), true},
        {"gzip reserved flag 20", "gzip", with({0x1F, 0x8B, 0x08, 0x20}), false},
        {"gzip reserved flag 80", "gzip", with({0x1F, 0x8B, 0x08, 0x80}), false},

        {"midi header length 6", "midi", text_then("MThd", {0, 0, 0, 6, 0, 1, 0, 2}), true},
        {"midi header length 7", "midi", text_then("MThd", {0, 0, 0, 7, 0, 1, 0, 2}), false},
        {"midi length little-endian", "midi", text_then("MThd", {6, 0, 0, 0, 0, 1, 0, 2}), false},

        {"riff WAVE", "riff", text_then("RIFF\x24\0\0\0WAVE"sv, {}), true},
        {"riff AVI", "riff", text_then("RIFF\x24\0\0\0AVI "sv, {}), true},
        {"riff ANI", "riff", text_then("RIFF\x24\0\0\0ANI "sv, {}), true},
        {"riff WEBP", "riff", text_then("RIFF\x24\0\0\0WEBP"sv, {}), true},
        {"riff AVIX", "riff", text_then("RIFF\x24\0\0\0AVIX"sv, {}), false},
        {"riff wave in lower case", "riff", text_then("RIFF\x24\0\0\0wave"sv, {}), false},
        {"riff cut inside the form", "riff", text_then("RIFF\x24\0\0\0WAV"sv, {}, 0), false},

        {"bzip2 level 9, block magic", "bzip2", text_then("BZh9", {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}), true},
        {"bzip2 level 1, block magic", "bzip2", text_then("BZh1", {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}), true},
        {"bzip2 level 0", "bzip2", text_then("BZh0", {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}), false},
        {"bzip2 level ':'", "bzip2", text_then("BZh:", {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}), false},
        {"bzip2 empty stream (end magic)", "bzip2", text_then("BZh9", {0x17, 0x72, 0x45, 0x38, 0x50, 0x90}), false},
        {"bzip2 cut in the magic", "bzip2", text_then("BZh9", {0x31, 0x41, 0x59, 0x26, 0x53}, 0), false},

        {"lnk as laid out", "lnk", lnk(), true},
        {"lnk of 20 bytes", "lnk", cut(lnk(), 20), true},
        {"lnk of 19 bytes", "lnk", cut(lnk(), 19), false},
        {"lnk class identifier off by one", "lnk", with_byte(lnk(), 19, 0x47), false},
        {"lnk class identifier byte 8", "lnk", with_byte(lnk(), 8, 0x01), false},

        {"flac STREAMINFO, last block", "flac", text_then("fLaC", {0x80}), true},
        {"flac STREAMINFO", "flac", text_then("fLaC", {0x00}), true},
        {"flac PICTURE", "flac", text_then("fLaC", {0x06}), true},
        {"flac block type 7", "flac", text_then("fLaC", {0x07}), false},
        {"flac block type 7F", "flac", text_then("fLaC", {0x7F}), false},
        {"flac last block of type 7F", "flac", text_then("fLaC", {0xFF}), false},

        {"bmp sound, DIB 40", "bmp", bmp(9270, 0, 54, 40), true},
        {"bmp file size 26, pixels at 25", "bmp", bmp(26, 0, 25, 12), false},
        {"bmp file size 27, pixels at 26", "bmp", bmp(27, 0, 26, 12), true},
        {"bmp file size 256 MiB", "bmp", bmp(268435456, 0, 54, 124), true},
        {"bmp file size 25", "bmp", bmp(25, 0, 20, 40), false},
        {"bmp file size 256 MiB + 1", "bmp", bmp(268435457, 0, 54, 40), false},
        {"bmp reserved not 0", "bmp", bmp(9270, 1, 54, 40), false},
        {"bmp pixels at the file size", "bmp", bmp(9270, 0, 9270, 40), false},
        {"bmp pixels at 25", "bmp", bmp(9270, 0, 25, 40), false},
        {"bmp OS/2 short header 16", "bmp", bmp(9270, 0, 54, 16), false},
        {"bmp DIB 12", "bmp", bmp(9270, 0, 26, 12), true},
        {"bmp DIB 52", "bmp", bmp(9270, 0, 66, 52), true},
        {"bmp DIB 56", "bmp", bmp(9270, 0, 70, 56), true},
        {"bmp DIB 64", "bmp", bmp(9270, 0, 78, 64), true},
        {"bmp DIB 108", "bmp", bmp(9270, 0, 122, 108), true},
        {"bmp DIB 124", "bmp", bmp(9270, 0, 138, 124), true},
        {"bmp cut in the DIB size", "bmp", cut(bmp(9270, 0, 54, 40), 17), false},

        {"ico of one bitmap", "ico", bitmap_icon(), true},
        {"ico of one PNG", "ico", png_icon(), true},
        {"ico bitmap 256 wide", "ico", bitmap_icon(256, 512), true},
        {"ico up-case table of exFAT and NTFS", "ico", identity_upcase(), false},
        {"ico bitmap height not doubled", "ico", bitmap_icon(16, 17), false},
        {"ico bitmap 0 wide", "ico", bitmap_icon(0, 32), false},
        {"ico bitmap 2000 wide", "ico", bitmap_icon(2000, 4000), false},
        {"ico bitmap header of another size", "ico", bitmap_icon(16, 32, 108), false},
        {"ico first image neither PNG nor bitmap", "ico", padded(icon_directory({{kBitmapBytes, 22}}), kBitmapBytes), false},
        {"ico 0 images", "ico", padded(icon_directory({}), 64), false},
        {"ico entry's reserved byte set", "ico", with_byte(bitmap_icon(), 9, 1), false},
        {"ico 2 planes", "ico", with_byte(bitmap_icon(), 10, 2), false},
        {"ico 0 planes", "ico", with_byte(bitmap_icon(), 10, 0), true},
        {"ico 3 bits a pixel", "ico", with_byte(bitmap_icon(), 12, 3), false},
        {"ico image inside the directory", "ico", then_bitmap(icon_directory({{kBitmapBytes, 21}}), kBitmapBytes), false},
        {"ico image of 0 bytes", "ico", then_bitmap(icon_directory({{0, 22}})), false},
        {"ico image past the end", "ico", cut(bitmap_icon(), 22 + kBitmapBytes - 1), false},
        {"ico directory cut short", "ico", cut(bitmap_icon(), 21), false},
        {"ico images side by side", "ico",
         then_bitmap(icon_directory({{kBitmapBytes, 38}, {100, 38 + kBitmapBytes}}), kBitmapBytes + 60), true},
        {"ico images overlapping", "ico",
         then_bitmap(icon_directory({{kBitmapBytes, 38}, {100, 37 + kBitmapBytes}}), kBitmapBytes + 60), false},
    };
    for (const auto& c : cases) EXPECT_EQ(validate(c.key, c.bytes), c.valid) << c.what;
}

// The validators read only the first 20 bytes: what follows never changes the
// answer. The icon's reads its whole directory and its first image's header.
TEST(Validators, LookNoFurtherThanTwentyBytes) {
    // For every row but the icon, 200 noise files carry the row's magic at its offset. Whether
    // they pass is not checked, only that flipping every byte from 20 on, or cutting the file to
    // 20 bytes, leaves the answer unchanged.
    for (const auto& row : format_table()) {
        if (row.validate_fn == nullptr || row.key == "ico") continue;
        for (std::uint64_t seed = 1; seed <= 200; ++seed) {
            Bytes b = noise(64, seed);
            std::copy(row.magic.begin(), row.magic.end(), b.begin() + static_cast<std::ptrdiff_t>(row.magic_offset));
            Bytes other = b;
            for (std::size_t i = 20; i < other.size(); ++i) other[i] ^= 0xA5;
            EXPECT_EQ(validate(row.key, b), validate(row.key, other)) << row.key << " seed " << seed;
            EXPECT_EQ(validate(row.key, b), validate(row.key, cut(b, 20))) << row.key << " seed " << seed;
        }
    }
}

TEST(Validators, IconLooksNoFurtherThanItsDirectoryAndFirstImageHeader) {
    for (std::uint64_t seed = 1; seed <= 50; ++seed) {
        Bytes b = bitmap_icon();
        const Bytes rest = noise(b.size(), seed);
        // Only the first 38 bytes are kept: the 22-byte directory and the first 16 bytes of the
        // bitmap header, which hold the header size, width, height, planes and bits. Noise over
        // everything after them must not make the icon fail.
        std::copy(rest.begin() + 22 + 16, rest.end(), b.begin() + 22 + 16);
        EXPECT_TRUE(validate("ico", b)) << "seed " << seed;
    }
}

}  // namespace
}  // namespace mlr::test
