/*
 * Tests for the corpus helpers. The first checks every manifest line against its file on disk and
 * its row of the format table. The others check that a file placed inside noise sits where asked,
 * comes out the same on each call and gets the probe view a deep scan would give. The last checks
 * that the damaged copies truncate and flip bits as stated.
 */
#include "support/corpus.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/format_spec.hpp"

namespace mlr::test {
namespace {

// The manifests are read by many tests: each line must name a real file of the
// stated length and a row of the format table.
TEST(Corpus, ManifestsMatchTheFilesAndTheTable) {
    const auto table = format_table();
    for (const auto& f : corpus_all()) {
        SCOPED_TRACE(f.name());
        // The manifest key must match a format table row; without one the signature check below
        // has nothing to compare.
        const auto row = std::find_if(table.begin(), table.end(), [&f](const FormatSpec& r) { return r.key == f.key; });
        ASSERT_NE(row, table.end()) << "unknown key " << f.key;
        const auto bytes = read_bytes(f.path);
        EXPECT_EQ(bytes.size(), f.length);
        // The size check comes first so that std::equal never reads past the end of a file shorter
        // than the signature.
        EXPECT_TRUE(bytes.size() >= row->magic_offset + row->magic.size() &&
                    std::equal(row->magic.begin(), row->magic.end(),
                               bytes.begin() + static_cast<std::ptrdiff_t>(row->magic_offset)))
            << "no " << f.key << " signature";
        const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
        // An extension must be non-empty and made only of lowercase ASCII letters and digits.
        EXPECT_TRUE(!f.ext.empty() && std::all_of(f.ext.begin(), f.ext.end(), lower_or_digit)) << f.ext;
    }
}

TEST(Corpus, PlacesAFileInsideNoise) {
    const std::vector<std::uint8_t> file{1, 2, 3, 4, 5};
    // The result is 1000 bytes of noise, the 5 file bytes and a 10-byte tail, so 1015 bytes in
    // all.
    auto placed = place_in_noise(file, 1000, 10);
    ASSERT_EQ(placed.reader.size(), 1015u);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), placed.reader.data().begin() + 1000));
    EXPECT_EQ(placed.reader.data(), place_in_noise(file, 1000, 10).reader.data()) << "deterministic";
    auto ctx = placed.probe();
    EXPECT_EQ(ctx.base(), 1000u);
    // The limit runs to the end of the medium, tail included: 1015 − 1000 = 15.
    EXPECT_EQ(ctx.limit(), 15u);
    // Bytes 1, 2, 3, 4 read little-endian give 0x04030201.
    EXPECT_EQ(ctx.u32le(0), 0x04030201u);
}

TEST(Corpus, DamagedCopies) {
    const auto file = noise(100, 7);
    EXPECT_EQ(truncated(file, 50), std::vector<std::uint8_t>(file.begin(), file.begin() + 50));
    // Asking for more bytes than the file holds gives back the whole file.
    EXPECT_EQ(truncated(file, 500), file);
    const auto flipped = bit_flipped(file, 1, 3);
    int bits = 0;
    // XOR leaves set only the bits that differ, so a single flip sums to exactly 1.
    for (std::size_t i = 0; i < file.size(); ++i) bits += __builtin_popcount(file[i] ^ flipped[i]);
    EXPECT_EQ(bits, 1);
}

}  // namespace
}  // namespace mlr::test
