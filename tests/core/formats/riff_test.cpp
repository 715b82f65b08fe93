// The RIFF header's length and the form type's extension.
#include <gtest/gtest.h>

#include "core/formats/format_functions.hpp"
#include "tests/core/formats/av_bytes.hpp"

namespace mlr {
namespace {

using namespace test;

// Each RIFF length is read little-endian and 8 is added for the tag and the length field, so 1001
// gives 1009. Lengths 0 and 3 give no size. 0xFFFFFFFF gives 0x100000007, which fits only once the
// sum is widened past 32 bits.
TEST(SizeRiff, TakesTheChunkLengthPlusItsHeader) {
    struct Case {
        std::uint32_t chunk;
        std::optional<std::uint64_t> size;
    };
    const Case cases[] = {
        {0, std::nullopt}, {3, std::nullopt}, {4, 12}, {1001, 1009},  // odd: no pad byte added
        {0xFFFFFFFFu, 0x100000007ull},                                 // widened, not wrapped in 32 bits
    };
    for (const auto& c : cases) {
        const Bytes file = cat({text("RIFF"), le32(c.chunk), text("WAVE")});
        EXPECT_EQ(probe(size_riff, file), c.size) << c.chunk;
    }
    // Seven bytes, so the length field is missing its last byte.
    EXPECT_EQ(probe(size_riff, text("RIFF\x10\x00\x00")), std::nullopt) << "size field cut";
}

TEST(ExtRiff, NamesTheKnownForms) {
    struct Case {
        const char* form;
        std::optional<std::string_view> ext;
    };
    const Case cases[] = {
        {"AVI ", "avi"},          {"ANI ", "ani"},          {"WAVE", "wav"}, {"WEBP", "webp"},
        {"AVIX", std::nullopt},   {"wave", std::nullopt},   {"AVI\0", std::nullopt},
    };
    for (const auto& c : cases) {
        // The form is copied as exactly four raw bytes, so a NUL inside it is kept rather than
        // ending the text.
        const Bytes file = cat({text("RIFF"), le32(100), Bytes(c.form, c.form + 4)});
        EXPECT_EQ(probe(ext_riff, file), c.ext) << c.form;
    }
    EXPECT_EQ(probe(ext_riff, cat({text("RIFF"), le32(100), text("WAV")})), std::nullopt) << "form cut";
}

}  // namespace
}  // namespace mlr
