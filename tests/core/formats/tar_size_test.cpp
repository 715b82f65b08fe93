// Tar archives built header by header: size fields, closing blocks, record padding and bounds.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/formats/format_functions.hpp"
#include "tests/core/formats/doc_test_support.hpp"

namespace mlr {
namespace {

using test::doc::answer;
using test::doc::Image;
using Size = std::optional<std::uint64_t>;

// A header block with `size_field` as its 12-byte size field, then `data_blocks` blocks of data.
void member(Image& t, std::string_view size_field, std::size_t data_blocks) {
    const std::size_t at = t.b.size();
    t.fill(at, 512 * (1 + data_blocks), 0);
    t.text(at, "file.txt").text(at + 124, size_field.substr(0, 12)).text(at + 257, "ustar");
    t.fill(at + 512, 512 * data_blocks, 'd');
}

TEST(SizeTar, OneMemberClosedAndPadded) {
    Image t;
    member(t, "00000001130", 2);  // 600 bytes
    t.fill(t.b.size(), 10'240 - t.b.size(), 0);
    EXPECT_EQ(answer(size_tar, t.b), 10'240u);           // zero padding to the record, within the window
    EXPECT_EQ(answer(size_tar, t.b, 10'239), 2'560u);    // the record would pass the limit
    auto dirty = t.b;
    dirty[9'000] = 1;
    EXPECT_EQ(answer(size_tar, dirty), 2'560u);          // the padding is not all zero
    auto cut = t.b;
    cut.resize(2'560);
    EXPECT_EQ(answer(size_tar, cut), 2'560u);
}

TEST(SizeTar, SizeFields) {
    struct Case {
        const char* field;
        Size want;  // the archive's length with the closing blocks, no record padding in the window
    } cases[] = {
        {"0000001750 ", 512 + 1024 + 1024},   // 1000 bytes, octal, space ignored
        {"00000001130", 512 + 1024 + 1024},    // 600 bytes, NUL-terminated
        {"  0  ", 512 + 1024},                 // an empty member
        {"00000000009 ", std::nullopt},        // not octal
        {"00000000008 ", std::nullopt},
        {"           ", std::nullopt},         // no digit
        {"x\xC3(000001", std::nullopt},        // not UTF-8
        {"\xC3\xA9" "0000001750", 512 + 1024 + 1024},  // UTF-8 letters are ignored
        {"\xC0\xB0" "0000001750", std::nullopt},        // an overlong form
        {"\xED\xA0\x80" "000001750", std::nullopt},     // a surrogate
    };
    for (const auto& c : cases) {
        std::string field(c.field);
        field.resize(12, '\0');  // the rest of the field is NUL
        Image t;
        member(t, field, 2);
        t.fill(t.b.size(), 2048, 0);
        EXPECT_EQ(answer(size_tar, t.b, 2'560 + 100), c.want) << c.field;
    }
}

TEST(SizeTar, WalksThatCannotEnd) {
    Image big;  // a size that fits in 64 bits but runs past the window
    member(big, "77777777777", 0);
    big.fill(big.b.size(), 1024, 0);
    EXPECT_EQ(answer(size_tar, big.b), std::nullopt);

    EXPECT_EQ(answer(size_tar, Image(2048).b), std::nullopt);  // no header at all
    Image cut;  // the window ends before the next block's magic
    member(cut, "00000000010", 1);
    EXPECT_EQ(answer(size_tar, cut.b), std::nullopt);
}

TEST(SizeTar, HeaderCountIsBounded) {
    // Empty members back to back, then zero blocks: the 200,000th header refuses.
    for (auto [headers, want] : {std::pair<std::uint64_t, Size>{199'999, 199'999 * 512 + 1024}, {200'000, std::nullopt}}) {
        const std::uint64_t end = headers * 512;
        std::string header(262, '\0');
        header[124] = '0';
        header.replace(257, 5, "ustar");
        test::doc::MadeReader medium(end + 1024, test::doc::repeated(header, 512, end));
        ProbeCtx ctx(medium, 0, medium.size());
        EXPECT_EQ(size_tar(ctx), want) << headers;
    }
}

}  // namespace
}  // namespace mlr
