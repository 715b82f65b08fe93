// The LZNT1 decoder on chunks laid out by hand: each case shows one rule of
// the format, and the damaged ones must stop inside their buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fs/lznt1.hpp"

namespace mlr {
namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

// A chunk: its header (size − 3, the compressed flag, the signature bits) and body.
std::vector<std::uint8_t> chunk(const std::vector<std::uint8_t>& body, bool compressed) {
    const unsigned header = static_cast<unsigned>(body.size() - 1) | 0x3000u | (compressed ? 0x8000u : 0u);
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::string text_of(const std::vector<std::uint8_t>& out, std::size_t n) { return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)}; }

TEST(Lznt1, DecodesLiteralsAndBackReferences) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> in;
        std::string start;  // the first bytes expected
        bool damaged;
    };
    const Case cases[] = {
        {"literals only", chunk(bytes({0x00, 'h', 'e', 'l', 'l', 'o', '!', '!', '?'}), true), "hello!!?", false},
        // "abc", then 9 bytes from 3 back: the copy reads what it writes.
        {"overlapping copy", chunk(bytes({0x08, 'a', 'b', 'c', 0x06, 0x20}), true), "abcabcabcabc", false},
        // 17 literals, then a copy of 3 from 17 back: past 16 bytes the distance takes 5 bits.
        {"wider distance",
         chunk(bytes({0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x00, 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 0x02,
                      'Q', 0x00, 0x80}),
               true),
         "ABCDEFGHIJKLMNOPQABC", false},
        {"stored chunk", chunk(std::vector<std::uint8_t>(4096, 'z'), false), std::string(4096, 'z'), false},
        {"copy before the start", chunk(bytes({0x01, 0x00, 0x10}), true), "", true},
        {"token cut off", chunk(bytes({0x08, 'a', 'b', 'c', 0x06}), true), "abc", true},
        {"chunk longer than the input", {0x20, 0xB0, 0x00, 'x', 'y'}, "xy", true},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out(65536, 0xEE);
        const Lznt1Result r = lznt1_decompress(c.in, out);
        EXPECT_EQ(r.damaged, c.damaged) << c.what;
        ASSERT_GE(r.produced, c.start.size()) << c.what;
        EXPECT_EQ(text_of(out, c.start.size()), c.start) << c.what;
        // A chunk always stands for 4,096 bytes: what it did not fill is zeros.
        if (!c.damaged) {
            EXPECT_EQ(r.produced, 4096u) << c.what;
            for (std::size_t i = c.start.size(); i < 4096; ++i) ASSERT_EQ(out[i], 0) << c.what << " at " << i;
        }
        EXPECT_EQ(out[r.produced], 0xEE) << c.what << ": nothing is written past what it says";
    }
}

TEST(Lznt1, ChunksFollowOneAnotherUpToTheEndMarkerAndTheBuffer) {
    std::vector<std::uint8_t> in = chunk(bytes({0x00, 'o', 'n', 'e'}), true);
    const std::vector<std::uint8_t> two = chunk(bytes({0x00, 't', 'w', 'o'}), true);
    in.insert(in.end(), two.begin(), two.end());
    in.insert(in.end(), {0x00, 0x00});
    in.insert(in.end(), two.begin(), two.end());  // after the end marker: not read

    std::vector<std::uint8_t> out(3 * 4096, 0xEE);
    Lznt1Result r = lznt1_decompress(in, out);
    EXPECT_FALSE(r.damaged);
    EXPECT_EQ(r.produced, 2 * 4096u);
    EXPECT_EQ(text_of(out, 3), "one");
    EXPECT_EQ(std::string(out.begin() + 4096, out.begin() + 4099), "two");
    EXPECT_EQ(out[2 * 4096], 0xEE);

    // A buffer smaller than the data: filled, never passed.
    std::vector<std::uint8_t> small(4100, 0xEE);
    r = lznt1_decompress(in, std::span(small).first(4098));
    EXPECT_EQ(r.produced, 4098u);
    EXPECT_EQ(small[4098], 0xEE);
}

}  // namespace
}  // namespace mlr
