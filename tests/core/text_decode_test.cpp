/*
 * Tests the helpers that turn UTF-16, Latin-1 and raw bytes into UTF-8, where invalid input
 * becomes U+FFFD (EF BF BD), and the helpers that trim Unicode white space.
 */
#include "core/text_decode.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace mlr {
namespace {

TEST(Utf16, PairsAndUnpairedSurrogates) {
    // Every unpaired surrogate becomes one replacement: a high one followed by a non-surrogate, a
    // low one before a high one, or a high one at the end.
    struct Case { std::vector<std::uint16_t> units; const char* text; } cases[] = {
        {{'a', 0xE9, 0x20AC}, "a\xC3\xA9\xE2\x82\xAC"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xD83D, 'x'}, "\xEF\xBF\xBDx"},
        {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xD83D}, "\xEF\xBF\xBD"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.units), c.text);
    const std::uint8_t le[] = {'h', 0, 0xE9, 0, 0x7F};  // odd last byte ignored
    EXPECT_EQ(utf16le_to_utf8(le), "h\xC3\xA9");
}

TEST(Latin1, EveryByteIsItsCodePoint) {
    // Bytes of 0x80 and above take two UTF-8 bytes: 0xE9 gives C3 A9 and 0xFF gives C3 BF.
    const std::uint8_t bytes[] = {'A', 0x05, 0xE9, 0xFF};
    EXPECT_EQ(latin1_to_utf8(bytes), "A\x05\xC3\xA9\xC3\xBF");
}

TEST(Utf8Lossy, InvalidSequencesBecomeReplacement) {
    // A valid but cut-off prefix such as E2 82 counts as one replacement. Bytes that cannot start
    // or continue a valid sequence are replaced one by one: C0 and the 80 after it give two, and
    // ED followed by A0 gives three.
    struct Case { std::vector<std::uint8_t> bytes; const char* text; } cases[] = {
        {{'o', 'k'}, "ok"},
        {{0xC3, 0xA9}, "\xC3\xA9"},
        {{0xFF, 'a'}, "\xEF\xBF\xBD" "a"},
        {{0xE2, 0x82, 'a'}, "\xEF\xBF\xBD" "a"},  // broken three-byte sequence: one replacement
        {{0xC0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
        {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {{0xF0, 0x9F, 0x98}, "\xEF\xBF\xBD"},  // cut at the end
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text);
}

// Trimming removes ASCII and Unicode spaces such as U+00A0 and U+3000 but keeps other multi-byte
// characters such as é. `trim_white_end` touches only the end.
TEST(TrimWhite, UnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_white("  a b \t"), "a b");
    EXPECT_EQ(trim_white("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
    EXPECT_EQ(trim_white("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(trim_white("           "), "");
    EXPECT_EQ(trim_white_end(" a "), " a");
}

}  // namespace
}  // namespace mlr
