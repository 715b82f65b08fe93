// PDF end markers, incremental updates and the look-ahead that decides whether the file goes on.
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

const std::string kBody = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n";
const std::string kUpdate = "2 0 obj\n<< >>\nendobj\nxref\n0 1\ntrailer\n<< /Prev 9 >>\nstartxref\n9\n";

// `text`, then `tail` bytes of noise without PDF words (the rest of the medium).
std::vector<std::uint8_t> pdf(const std::string& text, std::size_t tail = 4096) {
    Image img;
    img.append(text);
    img.fill(img.b.size(), tail, 'z');
    return img.b;
}

TEST(SizePdf, EndsAfterTheLastUpdatesMarker) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t end;  // within `text`
    } cases[] = {
        {"line feed", kBody + "%%EOF\n", kBody.size() + 6},
        {"carriage return and line feed", kBody + "%%EOF\r\n", kBody.size() + 7},
        {"lone carriage return", kBody + "%%EOF\rz", kBody.size() + 6},
        {"no line end", kBody + "%%EOFzz", kBody.size() + 5},
        {"two incremental updates", kBody + "%%EOF\n" + kUpdate + "%%EOF\r\n" + kUpdate + "%%EOF\n",
         kBody.size() + 2 * kUpdate.size() + 19},
        {"update that starts with its cross-reference section", kBody + "%%EOF\nxref\n0 1\n%%EOF\n",
         kBody.size() + 21},
        {"update after blank lines", kBody + "%%EOF\r\n\r\n  7 0 obj\n%%EOF\n", kBody.size() + 25},
        // What follows a marker without opening an update ends the file there:
        // the next PDF on the medium, or text that merely holds PDF words.
        {"another file's header follows", kBody + "%%EOF\n" + std::string(1500, 'z') + kBody + "%%EOF\n",
         kBody.size() + 6},
        {"another file right after the marker", kBody + "%%EOF\n" + kBody + "%%EOF\n", kBody.size() + 6},
        {"text with PDF words", kBody + "%%EOF\nthe object code and its xref table; obj 1 0 obj\n%%EOF\n",
         kBody.size() + 6},
        {"object header without its generation", kBody + "%%EOF\n12 obj\n%%EOF\n", kBody.size() + 6},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(size_pdf, pdf(c.text)), Size(c.end)) << c.what;
}

TEST(SizePdf, LookAheadAtTheLimit) {
    const std::string text = kBody + "%%EOF\n" + kUpdate;  // an update cut before its marker
    // Fewer than 2048 bytes after the marker: it ends the file, whatever follows.
    EXPECT_EQ(answer(size_pdf, pdf(text, 0)), kBody.size() + 6);
    // With the whole look-ahead readable the update's words say the file goes on, but no
    // further marker comes: the last marker found ends it.
    EXPECT_EQ(answer(size_pdf, pdf(text, 2048)), kBody.size() + 6);
    // A line end that is the last byte before the limit still counts; one cut off does not.
    struct Case {
        std::string end;
        std::size_t limit_cut, want;
    } at_limit[] = {{"\n", 0, 6}, {"\r", 0, 6}, {"\r\n", 0, 7}, {"\r\n", 1, 6}, {"\n", 1, 5}};
    for (const auto& c : at_limit) {
        auto file = pdf(kBody + "%%EOF" + c.end, 0);
        EXPECT_EQ(answer(size_pdf, file, file.size() - c.limit_cut), kBody.size() + c.want)
            << c.end.size() << " cut " << c.limit_cut;
    }
    EXPECT_EQ(answer(size_pdf, pdf(kBody, 3000)), std::nullopt);  // no marker
}

TEST(SizePdf, MarkerCountIsBounded) {
    // Each marker is followed by an object: the 1024th one ends the file.
    std::string text = "%PDF-1.4\n";
    for (int i = 0; i < 1100; ++i) text += "%%EOF\n1 0 obj\n";
    EXPECT_EQ(answer(size_pdf, pdf(text)), 9u + 1023 * 14 + 6);
}

}  // namespace
}  // namespace mlr
