// The audio and video size finders and refiners over real files made by ffmpeg
// and ImageMagick (tests/fixtures/corpus/av, made by scripts/make-format-corpus-av).
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/format_spec.hpp"
#include "support/corpus.hpp"
#include "support/mem_reader.hpp"

namespace mlr {
namespace {

using test::MemReader;
using Bytes = std::vector<std::uint8_t>;

struct AvFile : test::CorpusFile {
    Bytes bytes;
};

const std::vector<AvFile>& corpus() {
    static const std::vector<AvFile> files = [] {
        std::vector<AvFile> out;
        for (auto& f : test::corpus_group("av")) {
            AvFile a{f, test::read_bytes(f.path)};
            out.push_back(std::move(a));
        }
        return out;
    }();
    return files;
}

// `file` inside random bytes: `before` of them ahead of it, 64 KiB after it.
MemReader embedded(const Bytes& file, std::size_t before, std::uint32_t seed) {
    Bytes medium = test::noise(before, seed);
    medium.insert(medium.end(), file.begin(), file.end());
    const Bytes after = test::noise(64 * 1024, seed + 1);
    medium.insert(medium.end(), after.begin(), after.end());
    return MemReader(std::move(medium));
}

struct AvRow {
    SizeFn size;
    ExtFn ext;
    std::string_view row_ext;
    std::uint64_t least;  // the smallest size the finder can give: one whole unit of its walk
};

// The format table's rows of the walks under test, by key: the corpus reaches
// the functions the way the deep scan does.
const std::map<std::string, AvRow>& av_rows() {
    static const std::map<std::string, AvRow> rows = [] {
        const std::map<std::string, std::uint64_t> least = {
            {"mp4", 16}, {"mkv", 2}, {"mp3_id3", 24}, {"ogg", 27}, {"riff", 12}};
        std::map<std::string, AvRow> out;
        for (const auto& row : format_table()) {
            const auto l = least.find(std::string(row.key));
            if (l != least.end()) out[l->first] = AvRow{row.size_fn, row.ext_fn, row.ext, l->second};
        }
        return out;
    }();
    return rows;
}

TEST(AvCorpus, ManifestMatchesTheFiles) {
    ASSERT_GE(corpus().size(), 18u);
    std::set<std::string> keys;
    for (const auto& f : corpus()) {
        EXPECT_EQ(f.bytes.size(), f.length) << f.file;
        keys.insert(f.key);
    }
    ASSERT_EQ(av_rows().size(), 5u);
    for (const auto& [key, row] : av_rows()) {
        EXPECT_TRUE(row.size) << key;
        EXPECT_TRUE(keys.count(key)) << "no real file for " << key;
    }
}

TEST(AvCorpus, SizeFinderGivesTheExactLengthInsideRandomBytes) {
    std::uint32_t seed = 7;
    for (const auto& f : corpus()) {
        const auto row = av_rows().find(f.key);
        if (row == av_rows().end()) continue;
        for (const std::size_t before : {std::size_t{1}, std::size_t{4093}}) {
            MemReader medium = embedded(f.bytes, before, seed++);
            ProbeCtx ctx(medium, before, medium.size() - before);
            EXPECT_EQ(row->second.size(ctx), std::optional<std::uint64_t>(f.length)) << f.file << " at " << before;
        }
        // The file alone, ending exactly at the limit, is whole too.
        MemReader alone(f.bytes);
        ProbeCtx ctx(alone, 0, f.length);
        EXPECT_EQ(row->second.size(ctx), std::optional<std::uint64_t>(f.length)) << f.file << " alone";
    }
}

TEST(AvCorpus, FileCutAtHalfGetsNoSizeWithinItsLimit) {
    // A finder may answer a length past the limit (the header states more
    // than is there); the deep scan refuses it like an absent answer.
    std::uint32_t seed = 100;
    for (const auto& f : corpus()) {
        const auto row = av_rows().find(f.key);
        if (row == av_rows().end()) continue;
        const std::uint64_t half = f.length / 2;
        MemReader medium = embedded(Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<long>(half)), 512, seed++);
        ProbeCtx ctx(medium, 512, half);
        const auto size = row->second.size(ctx);
        EXPECT_FALSE(size && *size <= half) << f.file << " gave " << *size << " for " << half << " bytes";
    }
}

TEST(AvCorpus, RefinerGivesTheFilesExtension) {
    // As the deep scan names a file: the refiner's answer, else the row's extension.
    for (const auto& f : corpus()) {
        const auto row = av_rows().find(f.key);
        if (row == av_rows().end()) continue;
        MemReader medium = embedded(f.bytes, 777, 3);
        ProbeCtx ctx(medium, 777, f.length);
        const auto refined = row->second.ext ? row->second.ext(ctx) : std::nullopt;
        EXPECT_EQ(refined.value_or(row->second.row_ext), f.ext) << f.file;
    }
}

// Damaged copies of real files: every function answers (the sanitizer build
// checks that it reads nothing it should not), and what it answers stays
// inside what the format allows.
TEST(AvCorpus, DamagedCopiesNeverBreakTheWalks) {
    const std::set<std::string_view> refined = {"mp4", "mov", "m4a", "m4v", "3gp", "avif", "cr3",
                                                "heic", "webm", "mkv", "avi", "ani", "wav", "webp"};
    std::mt19937 rng(2026);
    for (const auto& f : corpus()) {
        for (int round = 0; round < 40; ++round) {
            Bytes copy = f.bytes;
            // Flip a few bits, mostly in the structures near the start.
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < flips; ++i) {
                const std::size_t span = (rng() & 1) ? std::min<std::size_t>(copy.size(), 512) : copy.size();
                copy[rng() % span] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            }
            const std::size_t keep = round % 4 == 0 ? rng() % copy.size() : copy.size();
            copy.resize(keep);
            MemReader medium(copy);
            for (const auto& [key, row] : av_rows()) {
                ProbeCtx ctx(medium, 0, copy.size());
                const auto size = row.size(ctx);
                if (size) {
                    EXPECT_GE(*size, row.least) << key << " on " << f.file;
                }
                if (row.ext) {
                    ProbeCtx ectx(medium, 0, copy.size());
                    const auto ext = row.ext(ectx);
                    if (ext) {
                        EXPECT_TRUE(refined.count(*ext)) << *ext;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace mlr
