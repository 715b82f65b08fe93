// EBML variable-length integers, the Matroska top-level walk and the document type.
#include <gtest/gtest.h>

#include "core/formats/ebml.hpp"
#include "core/formats/format_functions.hpp"
#include "tests/core/formats/av_bytes.hpp"

namespace mlr {
namespace {

using namespace test;

// Identifiers are read with their length marker kept, so these four bytes read back as the value
// 0x1A45DFA3, as the first vint case checks.
const Bytes kEbmlId = {0x1A, 0x45, 0xDF, 0xA3};
const Bytes kSegmentId = {0x18, 0x53, 0x80, 0x67};

// An element with a 4-byte identifier, an 8-byte size field and `body` bytes.
Bytes element(const Bytes& id, std::uint64_t body) {
    // The first size byte 0x01 announces an 8-byte variable-length integer, so the size field is 8
    // bytes and the element header is id.size() + 8. That is 12 for the 4-byte Segment identifier,
    // which is the 12 used in `end` below.
    Bytes e = cat({id, Bytes{0x01}, Bytes(7, 0)});
    // Byte i of the 7 value bytes takes bits 8 × (6 − i), which is big-endian. For body 3000 =
    // 0x0BB8, i = 5 gives 0x0B, i = 6 gives 0xB8 and the rest stay 0.
    for (int i = 0; i < 7; ++i) e[id.size() + 1 + i] = static_cast<std::uint8_t>(body >> (8 * (6 - i)));
    e.resize(e.size() + body, 0);
    return e;
}
// Every size here is a 1-byte field, 0x80 | n, which only holds while n stays below 127. The body
// is 7 bytes plus the doctype, so "matroska" gives a 20-byte header and "webm" a 16-byte one.
Bytes ebml_header(std::string_view doctype) {
    // EBMLVersion 1, then DocType.
    const Bytes body = cat({Bytes{0x42, 0x86, 0x81, 0x01, 0x42, 0x82, static_cast<std::uint8_t>(0x80 | doctype.size())},
                            text(doctype)});
    // The header's own identifier is 4 bytes and its size field is 1 byte, so the element is 5 +
    // body.size() bytes.
    return cat({kEbmlId, Bytes{static_cast<std::uint8_t>(0x80 | body.size())}, body});
}

TEST(ReadEbmlVint, DecodesIdentifiersAndSizes) {
    struct Case {
        Bytes bytes;
        bool is_id;
        std::optional<std::uint64_t> value;
        int width;
    };
    // Identifiers keep their marker bits while sizes drop them, and width is the count of bytes
    // consumed. In {0x21, 0, 0} the leading bits 001 announce 3 bytes, and stripping the marker
    // 0x20 leaves 0x010000. {0x10, 0, 0} announces 4 bytes but holds 3, so it gives no value.
    const Case cases[] = {
        {{0x1A, 0x45, 0xDF, 0xA3}, true, 0x1A45DFA3, 4},
        {{0x81}, true, 0x81, 1},
        {{0xFF}, true, 0xFF, 1},  // an identifier of all ones is still one
        {{0x81}, false, 1, 1},
        {{0x40, 0x02}, false, 2, 2},
        {{0x21, 0x00, 0x00}, false, 0x10000, 3},
        {{0x01, 0, 0, 0, 0, 0, 0, 5}, false, 5, 8},
        {{0x01, 0x80, 0, 0, 0, 0, 0, 0}, false, std::uint64_t{1} << 55, 8},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, false, (std::uint64_t{1} << 56) - 2, 8},
        // Unknown sizes, all value bits set, at any width.
        {{0xFF}, false, std::nullopt, 0},
        {{0x7F, 0xFF}, false, std::nullopt, 0},
        {{0x3F, 0xFF, 0xFF}, false, std::nullopt, 0},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, std::nullopt, 0},
        // A first byte of 0 has no marker; a cut value cannot be read.
        {{0x00, 0x81}, false, std::nullopt, 0},
        {{0x00, 0x81}, true, std::nullopt, 0},
        {{0x42, 0x86}, true, 0x4286, 2},
        {{0x42}, true, std::nullopt, 0},
        {{0x10, 0x00, 0x00}, false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // Every case is decoded from offset 0 of its own bytes.
        const auto v = probe([&](ProbeCtx& ctx) { return read_ebml_vint(ctx, 0, c.is_id); }, c.bytes);
        // ASSERT ends the test on a presence mismatch, so *c.value below is only reached when both
        // sides hold a value.
        ASSERT_EQ(v.has_value(), c.value.has_value()) << testing::PrintToString(c.bytes);
        if (v) {
            EXPECT_EQ(v->value, *c.value);
            EXPECT_EQ(v->width, c.width);
        }
    }
}

TEST(SizeMkv, EndsWithTheSegment) {
    const Bytes header = ebml_header("matroska");
    const Bytes file = cat({header, element(kSegmentId, 3000)});
    // The file ends after the header, the 12-byte Segment header and its 3000-byte body.
    const std::uint64_t end = header.size() + 12 + 3000;
    struct Case {
        const char* what;
        std::optional<std::uint64_t> limit;
        Bytes tail;
        std::optional<std::uint64_t> size;
    };
    // Each case sets a limit and appends `tail` after the file. In the last case the second file
    // adds its 16-byte webm header and a 12 + 50-byte Segment.
    const Case cases[] = {
        {"followed by other bytes", end + 100, Bytes(100, 0x42), end},
        {"followed by fewer than 4 bytes", end + 3, {1, 2, 3}, end},
        {"ending exactly at the limit", std::nullopt, {}, end},
        {"cut by the limit", end - 1, {}, std::nullopt},
        // Files laid end to end are walked as one: the walk goes on with any EBML header or Segment.
        {"followed by a second file", end + 100, cat({ebml_header("webm"), element(kSegmentId, 50)}), end + 16 + 62},
    };
    for (const auto& c : cases) EXPECT_EQ(probe(size_mkv, file, c.limit, c.tail), c.size) << c.what;
}

// A size of all value bits set is unknown, so the Segment's end, and the file's, cannot be found.
TEST(SizeMkv, RefusesWhatCannotBeMeasured) {
    const Bytes header = ebml_header("matroska");
    const SizeCase cases[] = {
        {"segment of unknown size",
         cat({header, kSegmentId, Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(100, 0)}), std::nullopt},
        {"segment of unknown size, 1-byte field", cat({header, kSegmentId, Bytes{0xFF}, Bytes(100, 0)}), std::nullopt},
        {"header's size field unreadable", cat({kEbmlId, Bytes{0x00}}), std::nullopt},
        {"segment identifier cut", cat({header, Bytes{0x18, 0x53, 0x80, 0x67}}), std::nullopt},
    };
    expect_answers(size_mkv, cases);
}

// Each webm header is 16 bytes, so 64 of them end at 1024. A 65th element refuses the whole answer
// instead of stopping at 64.
TEST(SizeMkv, WalksAtMost64Elements) {
    const Bytes header = ebml_header("webm");
    const Bytes sixty_four = repeat(header, 64);
    // The 10 zero bytes after the headers cannot start an identifier, since 0 has no marker, so
    // the walk ends at the last header.
    EXPECT_EQ(probe(size_mkv, sixty_four, sixty_four.size() + 10, Bytes(10, 0)), sixty_four.size());
    const Bytes sixty_five = repeat(header, 65);
    EXPECT_EQ(probe(size_mkv, sixty_five), std::nullopt);
}

// The search covers bytes 0..255. With 4 + 252 bytes before it, "webm" starts at 256 and is
// missed. With 4 + 248 it occupies bytes 252..255 and is found. "webm" is chosen even when
// "matroska" comes first.
TEST(ExtMkv, ReadsTheDocumentTypeNearTheStart) {
    const ExtCase cases[] = {
        {"webm", cat({ebml_header("webm"), element(kSegmentId, 300)}), "webm"},
        {"matroska", cat({ebml_header("matroska"), element(kSegmentId, 300)}), "mkv"},
        {"other document type", cat({ebml_header("other"), element(kSegmentId, 300)}), std::nullopt},
        {"webm beyond the first 256 bytes", cat({kEbmlId, Bytes(252, 0), text("webm")}), std::nullopt},
        {"webm ending at byte 256", cat({kEbmlId, Bytes(248, 0), text("webm")}), "webm"},
        {"webm before matroska wins", cat({kEbmlId, text("matroska webm")}), "webm"},
    };
    expect_answers(ext_mkv, cases);
}

}  // namespace
}  // namespace mlr
