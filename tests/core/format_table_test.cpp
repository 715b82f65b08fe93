/*
 * Checks the table returned by format_table(): the exact key order, per-row agreement between
 * magic length, size bounds, carvability, magic offsets, size functions, strictness and trailer
 * extras, and the category name parser with its inverse for one category.
 */
#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/format_spec.hpp"

namespace mlr {
namespace {

TEST(FormatTable, RowsInSignatureLengthOrder) {
    const auto t = format_table();
    // Each index is compared and the counts must match, so a row added to or moved in the table
    // must appear here at the same place.
    const char* expected[] = {"sqlite", "cr2",  "png",   "ole2",    "rar5", "lnk",  "evtx",    "bplist", "rar4",
                              "gif87",  "gif89", "xml",  "7z",      "xz",   "pdf",  "rtf",     "tar",    "iso",
                              "tiff_le", "tiff_be", "ico", "psd",   "mp4",  "mkv",  "flv",     "mpeg_ps", "ogg",
                              "flac",   "midi", "riff",  "zip",     "pst",  "elf",  "class",   "pcap",   "jpeg",
                              "mp3_id3", "gzip", "bzip2", "bmp",    "pe"};
    ASSERT_EQ(t.size(), std::size(expected));
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].key, expected[i]) << i;
}

TEST(FormatTable, FlagsOffsetsAndFunctionsAgree) {
    std::set<std::string> keys, not_carvable, offset_rows;
    for (const auto& r : format_table()) {
        // set::insert reports false on a repeat, so a key seen twice fails here.
        EXPECT_TRUE(keys.insert(std::string(r.key)).second) << "duplicate key " << r.key;
        EXPECT_GE(r.magic.size(), 2u);
        EXPECT_LE(r.magic.size(), 16u);
        EXPECT_LE(r.min_size, r.max_size);
        if (!r.carvable) not_carvable.insert(std::string(r.key));
        if (r.magic_offset != 0) offset_rows.insert(std::string(r.key) + "@" + std::to_string(r.magic_offset));
        // Strict rows are exactly those with a size finder, less the four whose trailer is the fallback.
        const bool trailer_fallback = r.key == "jpeg" || r.key == "gif87" || r.key == "gif89" || r.key == "pdf";
        // A row with a size function is strict unless it is one of the four trailer-fallback rows;
        // jpeg, for instance, may carry a size_fn and must still be non-strict.
        EXPECT_EQ(r.strict_size, r.size_fn != nullptr && !trailer_fallback) << r.key;
        EXPECT_EQ(r.footer_extra, r.key == "pdf" ? 2u : 0u) << r.key;
    }
    EXPECT_EQ(not_carvable, (std::set<std::string>{"bplist", "xml"}));
    // Offsets are recorded as key@offset, for example "tar@257", so exactly these three rows may
    // have a non-zero magic offset.
    EXPECT_EQ(offset_rows, (std::set<std::string>{"mp4@4", "tar@257", "iso@32769"}));
}

TEST(ParseCategory, AliasesAndAsciiOnlyLowering) {
    // Lowering touches ASCII only, so "VIDÉO" keeps its É and fails while "vidéos" matches; a
    // leading space is not trimmed, and some plurals such as "audios" are not accepted.
    const struct { const char* name; std::optional<Category> cat; } cases[] = {
        {"Images", Category::Image},   {"IMAGE", Category::Image},   {"VIDÉO", std::nullopt},
        {"vidéos", Category::Video},   {" image", std::nullopt},     {"executables", std::nullopt},
        {"audios", std::nullopt},      {"", std::nullopt},           {"son", Category::Audio},
        {"base", Category::Database},  {"Système", Category::System}, {"DOCS", Category::Document},
        {"exe", Category::Executable}, {"archives", Category::Archive},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_category(c.name), c.cat) << c.name;
    EXPECT_EQ(category_id(Category::Database), "database");
}

}  // namespace
}  // namespace mlr
