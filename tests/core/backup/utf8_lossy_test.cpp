#include "core/backup/utf8_lossy.hpp"

#include <gtest/gtest.h>

namespace mlr {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Lossy, EachMaximalIllFormedSubpartBecomesOneReplacement) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\x61\xFF\x62", "a" + kFffd + "b"},
        {"caf\xC3\xA9 \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xF0\x9F\x93\xB7"},  // kept as is
        {"\xE2\x82", kFffd},                                                // truncated at the end
        {"\xE2\x82" "A", kFffd + "A"},                                      // truncated before a letter
        {"\xC0\xAF", kFffd + kFffd},                                        // overlong: never valid lead
        {"\xE0\x80\x80", kFffd + kFffd + kFffd},                            // overlong three-byte form
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},                            // surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},                // past U+10FFFF
        {"\xF0\x9F\x93", kFffd},                                            // one subpart of three bytes
        {"\x80\xBF", kFffd + kFffd},                                        // lone continuations
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    }
}

TEST(Utf8Lossy, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {" Anna's iPhone\n", "Anna's iPhone"},
        {"\t\r\n \xC2\xA0\xE3\x80\x80" "x y\xE2\x80\xA8\xC2\x85", "x y"},  // NBSP, ideographic space, LS, NEL
        {"   ", ""},
        {"", ""},
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},  // zero-width space is not white space
        {"caf\xC3\xA9 ", "caf\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace mlr
