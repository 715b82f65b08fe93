// End to end over real files: a small medium made of the corpus files laid
// down in zeros, scanned, then recovered.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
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
    ASSERT_FALSE(files.empty()) << "the committed corpus is missing";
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
    ASSERT_GE(files.size(), 2u) << "the committed corpus lacks two sized files";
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

// Files that a row of another family finds, filed under what they are: the
// scan for one category alone finds exactly its own, each with that category.
TEST(CorpusCarve, ARefinedFileTakesTheCategoryOfWhatItIsAndIsFoundWithThatCategoryAlone) {
    const std::map<std::string, Category> expected = {
        {"docs/rapport.docx", Category::Document}, {"docs/expose.pptx", Category::Document},
        {"docs/lettre.odt", Category::Document},   {"docs/archive.zip", Category::Archive},
        {"av/image.webp", Category::Image},        {"av/video.avi", Category::Video},
        {"av/audio.wav", Category::Audio},         {"av/image.avif", Category::Image},
        {"av/audio.m4a", Category::Audio},         {"av/video.mp4", Category::Video},
    };
    std::vector<Placed> files;
    for (Placed& p : corpus())
        if (expected.contains(p.name)) files.push_back(std::move(p));
    ASSERT_EQ(files.size(), expected.size()) << "files of the committed corpus are missing";
    for (Placed& p : files)
        if (p.ext == "avif") p.bytes = test::with_free_box(std::move(p.bytes), 4096);
    const auto bytes = lay_down(files);
    MemReader medium(bytes);

    for (int c = -1; c < kCategoryCount; ++c) {
        ScanOptions o;
        o.skip_nested = true;
        if (c >= 0) o.categories = {static_cast<Category>(c)};
        SCOPED_TRACE(c < 0 ? "every category" : std::string(category_id(static_cast<Category>(c))));
        const auto scanned = deep_scan(medium, o);
        ASSERT_FALSE(scanned.stopped_by);
        for (const Placed& p : files) {
            const Category want = expected.at(p.name);
            const auto hit = std::find_if(scanned.hits.begin(), scanned.hits.end(),
                                          [&](const Hit& h) { return h.offset == p.offset; });
            if (c >= 0 && want != static_cast<Category>(c)) {
                EXPECT_EQ(hit, scanned.hits.end()) << p.name << " found as " << category_id(hit->category);
                continue;
            }
            ASSERT_NE(hit, scanned.hits.end()) << p.name;
            EXPECT_EQ(hit->key, p.key) << p.name;
            EXPECT_EQ(hit->ext, p.ext) << p.name;
            EXPECT_EQ(category_id(hit->category), category_id(want)) << p.name;
        }
    }
}

// The exhaustive scan (every offset, nested files kept) over archives, their
// entries (some sized through their end record, one archive cut before it),
// icons and documents, laid down several times: what the candidates of a scan
// learn from one another (the end records and record chains of an archive)
// must not change a single hit. Each candidate is decided here by a context of
// its own over the medium itself.
TEST(CorpusCarve, TheExhaustiveScanDecidesEveryCandidateAsOneDecidedAloneWould) {
    const auto table = format_table();
    std::vector<Placed> kinds;
    for (Placed& p : corpus())
        if (p.key == "zip" || p.key == "ico" || p.key == "ole2" || p.key == "pdf") kinds.push_back(std::move(p));
    ASSERT_GE(kinds.size(), 10u) << "the committed corpus lacks its ZIP, ICO, OLE2 and PDF files";
    std::vector<Placed> files;
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < kinds.size(); ++i) files.push_back(kinds[(i * (round + 1)) % kinds.size()]);
    // An archive whose entries keep their sizes in data descriptors, cut
    // before its central directory: its entries find only foreign end records.
    for (const Placed& p : kinds)
        if (p.ext == "jar") {
            Placed cut = p;
            cut.bytes.resize(cut.bytes.size() / 2);
            files.insert(files.begin() + 5, cut);
            break;
        }
    auto bytes = lay_down(files);

    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "with an unreadable place" : "whole");
        MemReader medium(bytes);
        if (damaged) medium.add_bad_range(bytes.size() / 2, bytes.size() / 2 + 700);
        // Every place of every row's signature, found by the C library's
        // search: a byte-by-byte loop here is most of the test's time when
        // the test itself is built without optimisation.
        std::vector<Hit> want;
        for (const FormatSpec& row : table) {
            if (!row.carvable || row.magic.empty()) continue;
            const std::uint8_t* from = bytes.data() + row.magic_offset;
            const std::uint8_t* const end = bytes.data() + bytes.size();
            while (from < end) {
                const void* found = memmem(from, static_cast<std::size_t>(end - from), row.magic.data(), row.magic.size());
                if (!found) break;
                const auto* at_magic = static_cast<const std::uint8_t*>(found);
                const std::uint64_t at = static_cast<std::uint64_t>(at_magic - bytes.data()) - row.magic_offset;
                if (auto hit = decide_candidate(row, medium, at)) want.push_back(*hit);
                from = at_magic + 1;
            }
        }
        ScanOptions o;
        o.alignment = 1;
        o.chunk_size = 64 * 1024;
        MemReader read_ahead = medium;
        read_ahead.offer_parallel_readers();
        for (ReadAt* m : {static_cast<ReadAt*>(&medium), static_cast<ReadAt*>(&read_ahead)}) {
            auto got = deep_scan(*m, o);
            ASSERT_FALSE(got.stopped_by);
            // Capped hits end where the next hit begins.
            std::vector<std::uint64_t> starts;
            for (const Hit& h : want) starts.push_back(h.offset);
            std::vector<Hit> expected = want;
            for (Hit& h : expected)
                if (h.size_source == SizeSource::Capped)
                    for (const std::uint64_t s : starts)
                        if (s > h.offset) h.size = std::min(h.size, s - h.offset);
            const auto by_place = [](const Hit& a, const Hit& b) {
                return std::tie(a.offset, a.key) < std::tie(b.offset, b.key);
            };
            std::sort(expected.begin(), expected.end(), by_place);
            std::sort(got.hits.begin(), got.hits.end(), by_place);
            EXPECT_EQ(got.hits.size(), expected.size());
            EXPECT_TRUE(got.hits == expected);
        }
        EXPECT_GT(want.size(), 3 * kinds.size()) << "the entries of archives are hits too";
    }
}

}  // namespace
}  // namespace mlr

namespace mlr {
namespace {

// A medium held once in memory, whose readers for other threads share it.
class SharedBytes final : public ReadAt {
public:
    explicit SharedBytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes, bool parallel)
        : bytes_(std::move(bytes)), parallel_(parallel) {}
    Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        if (offset >= bytes_->size()) return std::uint64_t{0};
        const std::uint64_t n = std::min<std::uint64_t>(buf.size(), bytes_->size() - offset);
        std::memcpy(buf.data(), bytes_->data() + offset, n);
        return n;
    }
    std::uint64_t size() const override { return bytes_->size(); }
    std::uint32_t sector_size() const override { return 512; }
    std::unique_ptr<ReadAt> parallel_reader() const override {
        return parallel_ ? std::make_unique<SharedBytes>(bytes_, true) : nullptr;
    }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    bool parallel_;
};

// The entries of an archive cut before its central directory belong to no
// archive: each looks for an end record of its own to the end of its reach,
// far past what one thread searches, where the scan shares the search out
// between threads. Among the end records it meets lies one made to be the
// first entry's own (a hit of 20 MiB), which encloses the entries after it.
TEST(CorpusCarve, HeadersOfNoArchiveLookFarAsOneDecidedAloneWould) {
    const auto table = format_table();
    const FormatSpec* zip = row_of(table, "zip");
    ASSERT_NE(zip, nullptr);
    std::vector<Placed> jar, whole;
    for (Placed& p : corpus()) {
        if (p.ext == "jar") jar.push_back(p);
        if (p.name == "docs/archive.zip") whole.push_back(p);
    }
    ASSERT_FALSE(jar.empty() || whole.empty()) << "the committed corpus lacks its JAR or docs/archive.zip";

    constexpr std::uint64_t MiB = 1024 * 1024, kStray = 64 * 1024, kOwn = kStray + 20 * MiB + 100;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(40 * MiB);
    std::copy(jar[0].bytes.begin(), jar[0].bytes.begin() + static_cast<long>(jar[0].bytes.size() / 2),
              bytes->begin() + kStray);
    std::copy(whole[0].bytes.begin(), whole[0].bytes.end(), bytes->begin() + 30 * MiB);
    const auto put = [&](std::uint64_t at, std::initializer_list<std::uint32_t> words) {
        for (std::uint32_t w : words)
            for (int i = 0; i < 4; ++i) (*bytes)[at++] = static_cast<std::uint8_t>(w >> (8 * i));
    };
    // End signatures that belong to nothing, one at the very end.
    for (std::uint64_t at : {18 * MiB, 25 * MiB + 3, 40 * MiB - 4}) put(at, {0x06054B50});
    // An end record whose directory of 64 bytes ends where it begins,
    // counted from the first stray entry.
    put(kOwn - 64, {0x02014B50});
    put(kOwn, {0x06054B50, 0, 0x00010001});
    put(kOwn + 12, {64, static_cast<std::uint32_t>(kOwn - kStray - 64)});

    SharedBytes plain(bytes, false);
    std::vector<Hit> want;
    for (std::uint64_t at = 0; at + zip->magic.size() <= bytes->size(); ++at)
        if (std::equal(zip->magic.begin(), zip->magic.end(), bytes->begin() + static_cast<long>(at)))
            if (auto hit = decide_candidate(*zip, plain, at)) want.push_back(*hit);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(want.front().offset, kStray);
    EXPECT_EQ(want.front().size, kOwn + 22 - kStray);

    ScanOptions o;
    o.alignment = 1;
    o.formats = {"zip"};
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "readers for other threads" : "one reader");
        SharedBytes medium(bytes, parallel);
        const auto got = deep_scan(medium, o);
        ASSERT_FALSE(got.stopped_by);
        EXPECT_TRUE(got.hits == want);
        EXPECT_EQ(got.hits.size(), want.size());
    }
}

}  // namespace
}  // namespace mlr
