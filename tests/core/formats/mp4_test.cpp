// The chain of top-level ISO base media boxes and the major brand.
#include <gtest/gtest.h>

#include "core/formats/format_functions.hpp"
#include "tests/core/formats/av_bytes.hpp"

namespace mlr {
namespace {

using namespace test;

// A declared size below 8 still writes the 8-byte header, so box("mdat", 4) and box("mdat", 0)
// take 8 bytes while claiming less.
Bytes box(std::string_view type, std::uint32_t size) {
    Bytes b = cat({be32(size), text(type)});
    if (size >= 8) b.resize(size, 0);
    return b;
}
// A 32-bit size of 1 puts a 64-bit size after the type. `stored` sets how many bytes are really
// written, so the declared size may exceed the data.
Bytes large_box(std::string_view type, std::uint64_t size, std::size_t stored) {
    Bytes b = cat({be32(1), text(type), be64(size)});
    b.resize(stored, 0);
    return b;
}
// The box holds 4 size, 4 type, 4 major brand, 4 minor version and 8 bytes of two compatible
// brands, which is 24 bytes in all.
Bytes ftyp(std::string_view brand = "isom") {
    return cat({be32(24), text("ftyp"), text(brand), be32(512), text("isommp41")});
}

// Sums follow the chain: 24 + 100 + 1000 = 1124. "junk" stops it at 24 + 100. The 4-byte mdat
// after free stops it at 24 + 8. A 64-bit size of 7 stops it right after ftyp.
TEST(SizeMp4, EndsAtTheLastKnownBoxOfTheChain) {
    const Bytes ftyp_moov_mdat = cat({ftyp(), box("moov", 100), box("mdat", 1000)});
    const SizeCase cases[] = {
        {"ftyp moov mdat", ftyp_moov_mdat, 1124},
        {"unknown type ends the chain", cat({ftyp(), box("moov", 100), box("junk", 64), box("mdat", 64)}), 124},
        {"mdat of size 0 runs to an unknown end", cat({ftyp(), box("moov", 100), box("mdat", 0)}), std::nullopt},
        {"no ftyp", cat({box("styp", 24), box("moov", 100), box("mdat", 64)}), std::nullopt},
        {"ftyp only, 16 bytes", box("ftyp", 16), 16},
        {"ftyp only, 12 bytes: too short", box("ftyp", 12), std::nullopt},
        {"box smaller than its header ends the chain", cat({ftyp(), box("free", 8), box("mdat", 4)}), 32},
        {"64-bit size", cat({ftyp(), large_box("mdat", 5000, 5000)}), 5024},
        {"64-bit size below 8 ends the chain", cat({ftyp(), large_box("mdat", 7, 16)}), 24},
        {"every known top-level type",
         cat({ftyp(), box("styp", 8), box("moov", 8), box("moof", 8), box("mdat", 8), box("mfra", 8),
              box("meta", 8), box("free", 8), box("skip", 8), box("wide", 8), box("uuid", 8), box("pdin", 8),
              box("prft", 8), box("pnot", 8), box("sidx", 8), box("ssix", 8)}),
         24 + 15 * 8},
    };
    expect_answers(size_mp4, cases);
}

// The size field says 1 but only 3 of the 8 bytes of the 64-bit size follow.
TEST(SizeMp4, FirstBoxWithUnreadable64BitSizeIsAbsent) {
    const Bytes file = cat({be32(1), text("ftyp"), Bytes{0, 0, 0}});
    EXPECT_EQ(probe(size_mp4, file), std::nullopt);
}

// `huge` is 2^64 − 9, so 24 + huge wraps past 2^64. With huge − 16, 24 + (2^64 − 25) lands exactly
// on 2^64 − 1.
TEST(SizeMp4, SizeThatPasses64BitsIsAbsent) {
    const std::uint64_t huge = ~std::uint64_t{0} - 8;
    EXPECT_EQ(probe(size_mp4, cat({ftyp(), large_box("mdat", huge, 16)})), std::nullopt) << "24 + huge wraps";
    EXPECT_EQ(probe(size_mp4, cat({ftyp(), large_box("mdat", huge - 16, 16)})), ~std::uint64_t{0})
        << "the largest end that fits is kept (and refused by the scan as past the limit)";
}

TEST(SizeMp4, StopsWhereNoBoxHeaderFitsBeforeTheLimit) {
    // 7 bytes after the moov box cannot hold a box header: the chain ends there,
    // whatever the medium holds beyond the limit.
    const Bytes file = cat({ftyp(), box("moov", 100), Bytes{0, 0, 0, 8, 'f', 'r', 'e'}});
    // Only 131 bytes lie before the limit, and the free header's eighth byte is given only as tail
    // past it. So the walk stops at 24 + 100.
    EXPECT_EQ(probe(size_mp4, file, std::nullopt, text("e")), 124);
    // A box that runs past the limit is still counted whole (the scan refuses it).
    EXPECT_EQ(probe(size_mp4, cat({ftyp(), box("mdat", 1000)}), 200), 1024);
}

// ftyp is the first of the 200000 boxes walked, so only 199999 free boxes are counted after it.
TEST(SizeMp4, WalksAtMost200000Boxes) {
    const Bytes file = cat({ftyp(), repeat(box("free", 8), 200'010)});
    EXPECT_EQ(probe(size_mp4, file), 24 + 199'999 * 8);
}

// Brands must match all 4 bytes exactly: "m4a " in lower case and "qt\0\0" fall through to mp4.
TEST(ExtMp4, ChoosesByMajorBrand) {
    struct Case {
        const char* brand;
        std::string_view ext;
    };
    const Case cases[] = {
        {"3gp4", "3gp"}, {"3gp5", "3gp"},  {"3g2a", "3gp"},  {"M4A ", "m4a"},  {"M4V ", "m4v"},  {"avif", "avif"},
        {"avis", "avif"}, {"crx ", "cr3"},  {"heic", "heic"}, {"heix", "heic"}, {"hevc", "heic"}, {"mif1", "heic"},
        {"msf1", "heic"}, {"qt  ", "mov"},  {"isom", "mp4"},  {"mp42", "mp4"},  {"m4a ", "mp4"},  {"qt\0\0", "mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(probe(ext_mp4, ftyp(std::string_view(c.brand, 4))), std::optional(c.ext)) << c.brand;
    // The box declares 24 bytes, but only 3 brand bytes follow "ftyp", so no brand can be read.
    EXPECT_EQ(probe(ext_mp4, cat({be32(24), text("ftypqt ")})), std::nullopt) << "brand cut";
}

}  // namespace
}  // namespace mlr
