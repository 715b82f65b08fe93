// The header test of Windows icons. Their signature, 00 00 01 00, is also the
// first little-endian word pair of any table of 16-bit counters, and file
// systems write such tables on every volume (the identity up-case table of
// exFAT and NTFS: 00 00 01 00 02 00 …): read as an icon directory it claims
// megabytes and hides every file laid after it. So the whole directory must
// read as one, and its first image must begin as an image does.
#include <algorithm>
#include <array>
#include <vector>

#include "core/byte_order.hpp"
#include "core/formats/format_functions.hpp"

namespace mlr {
namespace {

constexpr std::uint16_t kMaxImages = 512;  // as many as the size finder reads
constexpr std::int32_t kMaxSide = 1024;    // pixels: icons stop at 256, some tools go further
constexpr std::uint64_t kEntry = 16;
constexpr std::uint64_t kDirectoryStart = 6;
constexpr std::uint32_t kBitmapHeader = 40;  // BITMAPINFOHEADER

bool plausible_bit_count(std::uint16_t bits) {
    static constexpr std::array<std::uint16_t, 7> kCounts{0, 1, 4, 8, 16, 24, 32};
    return std::find(kCounts.begin(), kCounts.end(), bits) != kCounts.end();
}

// Where an image of the directory lies in the file.
struct Span {
    std::uint64_t begin, end;
};

// One 16-byte ICONDIRENTRY: width, height, colours, reserved 0, planes 0 or 1,
// a bit count, then the image's length and offset, which must lie after the
// directory and inside what the file can hold.
std::optional<Span> entry_image(const std::uint8_t* e, std::uint64_t directory_end, std::uint64_t limit) {
    if (e[3] != 0 || le16(e + 4) > 1 || !plausible_bit_count(le16(e + 6))) return std::nullopt;
    const std::uint64_t length = le32(e + 8), offset = le32(e + 12);
    if (length == 0 || offset < directory_end) return std::nullopt;
    const std::uint64_t end = offset + length;  // two 32-bit values: no overflow
    if (end > limit) return std::nullopt;
    return Span{offset, end};
}

// An image inside an icon is a whole PNG file or a device-independent bitmap
// without its file header, whose height counts the colour and mask rows.
bool image_starts(ProbeCtx& c, std::uint64_t at) {
    auto head = c.bytes(at, 16);
    if (!head) return false;
    static constexpr std::array<std::uint8_t, 8> kPng{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::equal(kPng.begin(), kPng.end(), head->begin())) return true;
    const std::uint8_t* p = head->data();
    const auto width = static_cast<std::int32_t>(le32(p + 4));
    const auto height = static_cast<std::int32_t>(le32(p + 8));
    return le32(p) == kBitmapHeader && width >= 1 && width <= kMaxSide && height >= 2 && height <= 2 * kMaxSide &&
           height % 2 == 0 && le16(p + 12) == 1 && plausible_bit_count(le16(p + 14)) && le16(p + 14) != 0;
}

}  // namespace

bool validate_ico(ProbeCtx& c) {
    auto count = c.u16le(4);
    if (!count || *count < 1 || *count > kMaxImages) return false;
    const std::uint64_t directory_end = kDirectoryStart + kEntry * *count;
    auto dir = c.bytes(kDirectoryStart, kEntry * *count);
    if (!dir) return false;
    std::vector<Span> images;
    images.reserve(*count);
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto image = entry_image(dir->data() + kEntry * i, directory_end, c.limit());
        if (!image) return false;
        images.push_back(*image);
    }
    const std::uint64_t first = images.front().begin;
    // Each image has bytes of its own.
    std::sort(images.begin(), images.end(), [](const Span& a, const Span& z) { return a.begin < z.begin; });
    for (std::size_t i = 1; i < images.size(); ++i)
        if (images[i].begin < images[i - 1].end) return false;
    return image_starts(c, first);
}

}  // namespace mlr
