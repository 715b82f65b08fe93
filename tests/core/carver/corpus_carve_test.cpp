// End to end over real files: a small medium made of the corpus files laid
// down in zeros, scanned, then recovered.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/carver/candidate.hpp"
#include "core/carver/deep_scan.hpp"
#include "core/carver/recover.hpp"
#include "core/sha256.hpp"
#include "support/corpus.hpp"
#include "support/mem_reader.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

namespace fs = std::filesystem;
using test::MemReader;

struct Placed {
    std::string name, key, ext;
    std::vector<std::uint8_t> bytes;
    std::uint64_t offset = 0;
    std::string sha256;
};

std::string sha_of(std::span<const std::uint8_t> b) {
    Sha256 h;
    h.update(b);
    return h.finalize_hex();
}

// Every file that the groups' manifests list (none before the corpus exists).
std::vector<Placed> corpus() {
    std::vector<Placed> out;
    for (const test::CorpusFile& f : test::corpus_all()) {
        Placed p{f.name(), f.key, f.ext, test::read_bytes(f.path), 0, ""};
        EXPECT_EQ(p.bytes.size(), f.length) << p.name;
        p.sha256 = sha_of(p.bytes);
        out.push_back(std::move(p));
    }
    return out;
}

const FormatSpec* row_of(const std::vector<FormatSpec>& table, std::string_view key) {
    for (const auto& r : table)
        if (r.key == key) return &r;
    return nullptr;
}

// Whether the row's size finder sizes the file exactly when noise follows
// it: those files must come out of the medium exactly.
bool sized_alone(const FormatSpec& row, const Placed& p) {
    if (row.size_fn == nullptr) return false;
    std::vector<std::uint8_t> bytes = test::noise(65536, 99);
    bytes.insert(bytes.begin(), p.bytes.begin(), p.bytes.end());
    MemReader alone(bytes);
    auto hit = decide_candidate(row, alone, 0);
    return hit && hit->size_source == SizeSource::Header && hit->size == p.bytes.size();
}

// Lays the files down in pseudo-random noise, mostly on 512-byte boundaries
// and every fourth one not, each 64 KiB after the end of the one before (the
// refiners look that far into a file).
std::vector<std::uint8_t> lay_down(std::vector<Placed>& files) {
    constexpr std::uint64_t kGap = 64 * 1024;
    std::uint64_t at = kGap, total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i % 4 == 3) at += 1 + i;  // off the boundary
        files[i].offset = at;
        total = at + files[i].bytes.size() + kGap;
        at = (total + 511) / 512 * 512;
    }
    std::vector<std::uint8_t> medium = test::noise(total, 12345);
    for (const Placed& p : files) std::copy(p.bytes.begin(), p.bytes.end(), medium.begin() + static_cast<long>(p.offset));
    return medium;
}

TEST(CorpusCarve, EverySizedFileIsFoundExactlyAndRecoveredWithItsDigest) {
    auto files = corpus();
    if (files.empty()) GTEST_SKIP() << "no corpus yet";
    const auto table = format_table();
    const auto bytes = lay_down(files);
    MemReader medium(bytes);

    ScanOptions o;
    o.chunk_size = 256 * 1024;  // several chunks, so files straddle seams
    auto scanned = deep_scan(medium, o);
    ASSERT_FALSE(scanned.stopped_by);
    const std::vector<Hit>* hits = &scanned.hits;
    std::map<std::pair<std::uint64_t, std::string>, const Hit*> by_place;
    for (const Hit& h : *hits) by_place[{h.offset, h.key}] = &h;

    std::vector<Hit> chosen;
    std::vector<const Placed*> expected;
    for (const Placed& p : files) {
        const FormatSpec* row = row_of(table, p.key);
        ASSERT_NE(row, nullptr) << p.name;
        if (!row->carvable || !sized_alone(*row, p)) continue;
        auto it = by_place.find({p.offset, p.key});
        if (it == by_place.end()) {
            ADD_FAILURE() << p.name << " not found at " << p.offset;
            continue;
        }
        // The scan decides as the row does over the medium itself: the reads
        // served from the chunk in memory change nothing.
        MemReader direct(bytes);
        const auto alone = decide_candidate(*row, direct, p.offset);
        ASSERT_TRUE(alone.has_value()) << p.name;
        EXPECT_EQ(*it->second, *alone) << p.name;
        if (alone->size != p.bytes.size()) {
            // A size finder that reads on into the next file (a ZIP sized by
            // the last end record in reach) cannot give this file exactly.
            std::cout << "[ corpus  ] " << p.name << " sized " << alone->size << " among its neighbours\n";
            continue;
        }
        EXPECT_EQ(it->second->size_source, SizeSource::Header) << p.name;
        EXPECT_EQ(it->second->ext, p.ext) << p.name;
        chosen.push_back(*it->second);
        expected.push_back(&p);
    }
    std::cout << "[ corpus  ] " << expected.size() << " of " << files.size() << " files sized by their rows\n";

    test::TempDir out;
    auto rec = recover_hits(medium, chosen, out.path(), false, [](const ProgressUpdate&) { return true; });
    ASSERT_TRUE(rec.ok());
    ASSERT_EQ(rec->files.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rec->files[i].sha256, expected[i]->sha256) << expected[i]->name;
        EXPECT_EQ(test::read_bytes(rec->files[i].path), expected[i]->bytes) << expected[i]->name;
    }
}

TEST(CorpusCarve, DuplicatesAndAMediumThatEndsInsideAFile) {
    auto all = corpus();
    const auto table = format_table();
    std::vector<Placed> files;
    for (const Placed& p : all)
        if (p.bytes.size() >= 2048 && row_of(table, p.key)->carvable && sized_alone(*row_of(table, p.key), p))
            files.push_back(p);
    if (files.size() < 2) GTEST_SKIP() << "no corpus yet";
    // The first file twice, then the second, whose end the medium never gives.
    files = {files[0], files[0], files[1]};
    auto bytes = lay_down(files);
    MemReader whole(bytes);
    ScanOptions o;
    o.skip_nested = true;
    auto scanned = deep_scan(whole, o);
    ASSERT_FALSE(scanned.stopped_by);
    const std::vector<Hit>* hits = &scanned.hits;
    std::vector<Hit> chosen;
    for (const Placed& p : files)
        for (const Hit& h : *hits)
            if (h.offset == p.offset && h.key == p.key) chosen.push_back(h);
    ASSERT_EQ(chosen.size(), 3u);

    const Placed& last = files[2];
    for (double kept_share : {0.6, 0.4}) {
        const std::uint64_t readable = static_cast<std::uint64_t>(static_cast<double>(last.bytes.size()) * kept_share);
        MemReader cut(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(last.offset + readable)));
        cut.set_reported_size(bytes.size());
        test::TempDir out;
        auto rec = recover_hits(cut, chosen, out.path(), true, [](const ProgressUpdate&) { return true; });
        ASSERT_TRUE(rec.ok());
        ASSERT_EQ(rec->files.size(), kept_share > 0.5 ? 2u : 1u) << "the duplicate goes; the cut file only when too short";
        EXPECT_EQ(rec->files[0].offset, files[0].offset);
        EXPECT_EQ(rec->files[0].sha256, files[0].sha256);
        if (kept_share > 0.5) {
            EXPECT_EQ(rec->files[1].size, readable);
            EXPECT_EQ(rec->files[1].sha256, sha_of(std::span(last.bytes).first(readable)));
        }
    }
}

}  // namespace
}  // namespace mlr
