// Real files made by Debian's tools (scripts/make-format-corpus-docs) against
// the rows of the format table that recognise them.
#include <algorithm>
#include <set>

#include "core/format_spec.hpp"
#include "core/formats/format_functions.hpp"
#include "support/mem_reader.hpp"
#include "tests/core/formats/doc_test_support.hpp"

namespace mlr {
namespace {

using test::MemReader;
using test::doc::CorpusFile;

const FormatSpec* row_of(const std::vector<FormatSpec>& table, std::string_view key) {
    auto it = std::find_if(table.begin(), table.end(), [&](const FormatSpec& r) { return r.key == key; });
    return it == table.end() ? nullptr : &*it;
}

// The file at `offset` inside noise, followed by `tail` bytes of noise, as a deep scan meets it.
MemReader placed(const CorpusFile& f, std::uint64_t offset, std::uint64_t tail, std::uint32_t seed) {
    auto medium = test::doc::noise(offset + f.length + tail, seed);
    std::copy(f.bytes.begin(), f.bytes.end(), medium.begin() + static_cast<std::ptrdiff_t>(offset));
    return MemReader(std::move(medium));
}

class DocCorpus : public ::testing::Test {
protected:
    std::vector<CorpusFile> files = test::doc::docs_corpus();
    std::vector<FormatSpec> table = format_table();
};

TEST_F(DocCorpus, ManifestCoversTheGroup) {
    std::set<std::string> keys;
    for (const auto& f : files) {
        keys.insert(f.key);
        const FormatSpec* row = row_of(table, f.key);
        ASSERT_NE(row, nullptr) << f.file << ": no row " << f.key;
        ASSERT_GE(f.bytes.size(), row->magic_offset + row->magic.size()) << f.file;
        EXPECT_TRUE(std::equal(row->magic.begin(), row->magic.end(), f.bytes.begin() + row->magic_offset))
            << f.file << " does not carry the signature of " << f.key;
    }
    for (const char* k : {"zip", "7z", "gzip", "bzip2", "xz", "tar", "iso", "sqlite", "elf", "pe", "class", "ole2",
                          "pdf", "pcap"})
        EXPECT_TRUE(keys.count(k)) << "no corpus file for " << k;
}

TEST_F(DocCorpus, SizeFindersGiveEachFileItsLengthInsideNoise) {
    int measured = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        const FormatSpec* row = row_of(table, f.key);
        if (row == nullptr || row->size_fn == nullptr) continue;
        for (std::uint64_t offset : {std::uint64_t{1}, std::uint64_t{4096 + 7 * i}}) {
            MemReader medium = placed(f, offset, 8192, static_cast<std::uint32_t>(i + 1));
            ProbeCtx ctx(medium, offset, medium.size() - offset);
            EXPECT_EQ(row->size_fn(ctx), std::optional<std::uint64_t>(f.length)) << f.file << " at " << offset;
        }
        ++measured;
    }
    EXPECT_GE(measured, 15);
}

TEST_F(DocCorpus, CutCopiesOfStrictRowsGiveNoSizeThatFits) {
    for (const auto& f : files) {
        const FormatSpec* row = row_of(table, f.key);
        if (row == nullptr || row->size_fn == nullptr || !row->strict_size) continue;
        std::vector<std::uint8_t> half(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(f.length / 2));
        MemReader medium(half);
        ProbeCtx ctx(medium, 0, half.size());
        auto size = row->size_fn(ctx);
        // Header-based rows still read the whole length from the header; the deep
        // scan drops such a strict candidate because the length does not fit.
        EXPECT_TRUE(!size || *size > half.size()) << f.file << " gave " << *size;
        // The walkers cannot get past the cut at all.
        if (f.key == "zip" || f.key == "tar") {
            EXPECT_FALSE(size) << f.file;
        }
    }
}

TEST_F(DocCorpus, RefinersGiveEachFileItsExtension) {
    for (const auto& f : files) {
        const FormatSpec* row = row_of(table, f.key);
        ASSERT_NE(row, nullptr);
        MemReader medium = placed(f, 333, 100, 7);
        ProbeCtx ctx(medium, 333, medium.size() - 333);
        std::string_view ext = row->ext;
        if (row->ext_fn) ext = row->ext_fn(ctx).value_or(row->ext);
        EXPECT_EQ(ext, f.ext) << f.file;
    }
}

// Every format function of the table over every file of the group, whole, cut
// and with flipped bits: no crash, no read past the limit (the sanitizer build
// watches), and refiners only ever answer with an extension of lower-case
// letters and digits.
TEST_F(DocCorpus, DamagedCopiesAreAnsweredQuietly) {
    auto plain_ext = [](std::string_view e) {
        return !e.empty() && std::all_of(e.begin(), e.end(), [](char ch) {
            return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        });
    };
    std::mt19937 gen(42);
    for (const auto& f : files) {
        std::vector<std::vector<std::uint8_t>> copies = {f.bytes};
        copies.emplace_back(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(f.length / 3));
        for (int k = 0; k < 6; ++k) {
            auto flipped = f.bytes;
            for (int j = 0; j < 8; ++j) flipped[gen() % flipped.size()] ^= static_cast<std::uint8_t>(1u << (gen() % 8));
            copies.push_back(std::move(flipped));
        }
        for (const auto& copy : copies) {
            MemReader medium(copy);
            for (const auto& row : table) {
                ProbeCtx ctx(medium, 0, copy.size());
                if (row.validate_fn) (void)row.validate_fn(ctx);
                if (row.size_fn) (void)row.size_fn(ctx);
                if (!row.ext_fn) continue;
                if (auto e = row.ext_fn(ctx)) {
                    EXPECT_TRUE(plain_ext(*e)) << f.file << " " << row.key << " " << *e;
                }
            }
        }
    }
}

}  // namespace
}  // namespace mlr
