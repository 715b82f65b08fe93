/*
 * Tests how recover_hits copies deep-scan hits from a medium held in memory into one folder per
 * category under a destination, and how carved_file_name names each copy after the hit's position
 * in the list and its offset. The tests check each copy's digest against OpenSSL, progress
 * reported once per 1 MiB copy step, and a hit the medium cannot read whole kept or dropped by how
 * much of it reads. They also cover duplicates dropped only on request, a stop asked for by the
 * progress callback, hidden ".part" temporaries renamed once whole, existing names never replaced,
 * and failures that end the call.
 */
#include "core/carver/recover.hpp"

#include <openssl/sha.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/corpus.hpp"
#include "support/mem_reader.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

namespace fs = std::filesystem;
using test::MemReader;
using test::TempDir;

std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // The byte pattern shifts by one every 1024 bytes, so equal-length windows at different
    // offsets hold different bytes. For example, byte 0 is 0 and byte 1024 is (7168 + 1) mod 256 =
    // 1.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + (i >> 10));
    return v;
}

std::string openssl_hex(const std::uint8_t* p, std::size_t n) {
    // The digest is computed apart from recover_hits, so a wrong digest in RecoveredFile cannot
    // match by sharing code with it.
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(p, n, d);
    std::string out;
    // Each digest byte becomes two lowercase hex characters, high nibble first, giving 64
    // characters in all.
    for (unsigned char c : d) out += {"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
    return out;
}

// Every regular file under `dir`, relative, sorted.
std::set<std::string> files_under(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
    return out;
}

Hit hit(std::uint64_t offset, std::uint64_t size, Category cat = Category::Image, std::string ext = "jpg") {
    return Hit{"jpeg", "Image JPEG", std::move(ext), offset, size, SizeSource::Footer, cat};
}

// Never asks to stop, for tests that do not look at progress.
const ProgressCallback kGoOn = [](const ProgressUpdate&) { return true; };

TEST(CarvedFileName, IndexAndOffsetAreNeverCut) {
    // The offset is written in hex, padded to 14 digits: 4096 gives 0x1000.
    EXPECT_EQ(carved_file_name(5, 4096, "jpg"), "000005_0x00000000001000.jpg");
    EXPECT_EQ(carved_file_name(0, 0, "pdf"), "000000_0x00000000000000.pdf");
    // An index of more than six digits is written in full rather than cut.
    EXPECT_EQ(carved_file_name(1234567, 255, "mp4"), "1234567_0x000000000000ff.mp4");
    // 2^56 needs 15 hex digits, so the padding widens instead of dropping the leading 1.
    EXPECT_EQ(carved_file_name(7, std::uint64_t{1} << 56, "iso"), "000007_0x100000000000000.iso");
    EXPECT_EQ(carved_file_name(7, UINT64_MAX, "iso"), "000007_0xffffffffffffffff.iso");
}

TEST(RecoverHits, WritesEachHitIntoItsCategoryFolderWithItsDigest) {
    // One hit larger than a copy step, so a file is written in several steps.
    auto bytes = counting(3 * 1024 * 1024);
    MemReader medium(bytes);
    TempDir tmp;
    // The hits are not in offset order, and the index in each name follows the list. 100 is 0x64
    // and 2,600,000 is 0x27ac40.
    const std::vector<Hit> hits = {hit(4096, 2'500'000), hit(100, 50, Category::Document, "pdf"),
                                   hit(2'600'000, 10, Category::System, "evtx")};
    std::vector<ProgressUpdate> reports;
    auto got = recover_hits(medium, hits, tmp / "out" / "deep", false, [&](const ProgressUpdate& u) {
        reports.push_back(u);
        return true;
    });
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->files.size(), 3u);
    EXPECT_EQ(files_under(tmp / "out"), (std::set<std::string>{"deep/image/000000_0x00000000001000.jpg",
                                                                "deep/document/000001_0x00000000000064.pdf",
                                                                "deep/system/000002_0x0000000027ac40.evtx"}));
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const RecoveredFile& r = got->files[i];
        EXPECT_EQ(r.offset, hits[i].offset);
        EXPECT_EQ(r.size, hits[i].size);
        EXPECT_EQ(r.ext, hits[i].ext);
        EXPECT_EQ(r.category, hits[i].category);
        EXPECT_EQ(r.size_source, SizeSource::Footer);
        EXPECT_EQ(r.sha256, openssl_hex(bytes.data() + hits[i].offset, hits[i].size));
        const auto written = test::read_bytes(r.path);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), bytes.begin() + static_cast<long>(hits[i].offset)) &&
                    written.size() == hits[i].size);
    }
    // One report per copy step: 3 for the large file, 1 each for the others.
    ASSERT_EQ(reports.size(), 5u);
    // The first report comes after the first 1 MiB step of the 2,500,000-byte hit.
    EXPECT_EQ(reports[0].bytes_done, 1024u * 1024);
    // Reports 0 to 2 belong to the large hit, so report 3 is the pdf's only step, which sees one
    // file finished.
    EXPECT_EQ(reports[3].files, 1u);
    // The total is 2,500,000 + 50 + 10 bytes.
    EXPECT_EQ(reports.back().bytes_done, 2'500'060u);
    EXPECT_EQ(reports.back().bytes_total, 2'500'060u);
    EXPECT_EQ(reports.back().phase, ProgressPhase::Extracting);
}

TEST(RecoverHits, HalfSizeRule) {
    const struct {
        std::uint64_t size, readable;
        bool kept;
    } cases[] = {{1000, 1000, true}, {1000, 500, true}, {1001, 500, true}, {1000, 499, false}, {1000, 0, false}, {1, 0, false}};
    for (const auto& c : cases) {
        // The medium ends `readable` bytes into the hit.
        auto bytes = counting(4096 + c.readable);
        MemReader medium(bytes);
        // The medium claims the whole hit fits while its bytes end early, so reading the hit comes
        // up short.
        medium.set_reported_size(4096 + c.size);
        TempDir tmp;
        std::vector<ProgressUpdate> reports;
        auto got = recover_hits(medium, {hit(4096, c.size)}, tmp.path(), true, [&](const ProgressUpdate& u) {
            reports.push_back(u);
            return true;
        });
        ASSERT_TRUE(got.ok());
        ASSERT_EQ(got->files.size(), c.kept ? 1u : 0u) << c.size << "/" << c.readable;
        EXPECT_EQ(files_under(tmp.path()).size(), c.kept ? 1u : 0u) << "a dropped file is not left behind";
        // A dropped hit is counted as unreadable.
        EXPECT_EQ(got->unreadable, c.kept ? 0u : 1u);
        if (c.kept) {
            // A kept short hit is recorded and written at its readable size, not at its planned
            // size.
            EXPECT_EQ(got->files[0].size, c.readable);
            EXPECT_EQ(test::read_bytes(got->files[0].path).size(), c.readable);
            EXPECT_EQ(got->files[0].sha256, openssl_hex(bytes.data() + 4096, c.readable));
        }
        // Progress counts the bytes of files that are then dropped.
        EXPECT_EQ(reports.empty() ? 0 : reports.back().bytes_done, c.readable);
    }
}

TEST(RecoverHits, ExactDuplicatesAreDroppedOnlyWhenAsked) {
    auto bytes = counting(8192);
    // The hit at 5000 now repeats the one at 0. The one at 2000 differs, because counting shifts
    // its bytes.
    std::copy(bytes.begin(), bytes.begin() + 1000, bytes.begin() + 5000);  // the same 1000 bytes twice
    MemReader medium(bytes);
    const std::vector<Hit> hits = {hit(0, 1000), hit(5000, 1000), hit(2000, 1000)};
    for (bool dedupe : {true, false}) {
        TempDir tmp;
        auto got = recover_hits(medium, hits, tmp.path(), dedupe, kGoOn);
        ASSERT_TRUE(got.ok());
        std::vector<std::uint64_t> offsets;
        for (const auto& r : got->files) offsets.push_back(r.offset);
        // The first occurrence is kept and the list keeps the hits' order.
        const std::vector<std::uint64_t> expect =
            dedupe ? std::vector<std::uint64_t>{0, 2000} : std::vector<std::uint64_t>{0, 5000, 2000};
        EXPECT_EQ(offsets, expect);
        EXPECT_EQ(files_under(tmp.path()).size(), offsets.size());
        EXPECT_EQ(got->duplicates, dedupe ? 1u : 0u);
        if (!dedupe) {
            EXPECT_EQ(got->files[0].sha256, got->files[1].sha256);
        }
    }
}

TEST(RecoverHits, StopDuringTheThirdHitKeepsTheFirstTwo) {
    auto bytes = counting(3 * 1024 * 1024);
    MemReader medium(bytes);
    TempDir tmp;
    const std::vector<Hit> hits = {hit(0, 100), hit(1000, 100), hit(4096, 2 * 1024 * 1024), hit(500, 10)};
    int reports = 0;
    // The third report is the first 1 MiB step of the third hit, so that hit is dropped half
    // written and the fourth is never reached. 1000 is 0x3e8.
    auto got = recover_hits(medium, hits, tmp.path(), false, [&](const ProgressUpdate&) { return ++reports < 3; });
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->files.size(), 2u);
    EXPECT_EQ(files_under(tmp.path()), (std::set<std::string>{"image/000000_0x00000000000000.jpg",
                                                               "image/000001_0x000000000003e8.jpg"}));
}

TEST(RecoverHits, ZeroSizeHitLeavesNoFile) {
    MemReader medium(counting(100));
    TempDir tmp;
    // A zero-size hit counts as unreadable but still uses up index 0, so the next file is named
    // 000001.
    auto got = recover_hits(medium, {hit(0, 0), hit(10, 20)}, tmp.path(), false, kGoOn);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->files.size(), 1u);
    EXPECT_EQ(got->unreadable, 1u);
    EXPECT_EQ(files_under(tmp.path()), (std::set<std::string>{"image/000001_0x0000000000000a.jpg"}));
}

TEST(RecoverHits, AFileIsUnderItsNameOnlyOnceWhole) {
    // Seen from each progress report, while a file is written: only a hidden
    // temporary of the same folder exists, never the file's own name.
    auto bytes = counting(3 * 1024 * 1024);
    MemReader medium(bytes);
    TempDir tmp;
    std::vector<std::set<std::string>> seen;
    auto got = recover_hits(medium, {hit(0, 3 * 1024 * 1024)}, tmp.path(), false, [&](const ProgressUpdate&) {
        seen.push_back(files_under(tmp.path()));
        return true;
    });
    ASSERT_TRUE(got.ok());
    // 3 MiB is copied in three 1 MiB steps, one report each.
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& during : seen) {
        ASSERT_EQ(during.size(), 1u);
        const std::string name = *during.begin();
        EXPECT_TRUE(name.starts_with("image/.000000_0x00000000000000.jpg.") && name.ends_with(".part")) << name;
    }
    EXPECT_EQ(files_under(tmp.path()), (std::set<std::string>{"image/000000_0x00000000000000.jpg"}));
}

TEST(RecoverHits, NothingInTheDestinationIsReplaced) {
    // A second run into the same folder, and a link planted under the name of
    // the first file: both are left as they were, the new files get " (n)".
    auto bytes = counting(4096);
    MemReader medium(bytes);
    TempDir tmp;
    const fs::path victim = tmp.write("victim.txt", "keep me");
    fs::create_directories(tmp / "out" / "image");
    // The link is neither followed nor replaced: recover_hits treats it as a name already taken.
    fs::create_symlink(victim, tmp / "out" / "image" / "000000_0x00000000000000.jpg");
    auto first = recover_hits(medium, {hit(0, 100)}, tmp / "out", false, kGoOn);
    auto second = recover_hits(medium, {hit(0, 100)}, tmp / "out", false, kGoOn);
    ASSERT_TRUE(first.ok() && second.ok());
    // Because the link holds the plain name, the first run already gets " (1)" and the second run
    // gets " (2)".
    EXPECT_EQ(first->files[0].path, tmp / "out" / "image" / "000000_0x00000000000000 (1).jpg");
    EXPECT_EQ(second->files[0].path, tmp / "out" / "image" / "000000_0x00000000000000 (2).jpg");
    // The file the link points to still holds its 7 bytes.
    EXPECT_EQ(test::read_bytes(victim).size(), 7u);
    EXPECT_EQ(test::read_bytes(second->files[0].path).size(), 100u);
}

TEST(RecoverHits, Failures) {
    auto bytes = counting(4 * 1024 * 1024);
    TempDir tmp;
    {
        // A read that cannot be positioned stops the call with its error: the
        // file already finished is kept and listed, the one half written goes.
        MemReader medium(bytes);
        // The second hit spans 2 MiB, so its copy runs into the offset from which positioning
        // fails.
        medium.fail_positioning_from(1024 * 1024);
        auto got = recover_hits(medium, {hit(0, 100), hit(0, 2 * 1024 * 1024), hit(200, 10)}, tmp / "a", false,
                                kGoOn);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().code, EINVAL);
        // The failed result still carries the files finished before the error.
        ASSERT_EQ(got->files.size(), 1u);
        EXPECT_EQ(got->files[0].path, tmp / "a" / "image" / "000000_0x00000000000000.jpg");
        EXPECT_EQ(files_under(tmp / "a"), (std::set<std::string>{"image/000000_0x00000000000000.jpg"}));
    }
    {
        // A file where a category folder should be is left as it is: that
        // category's files go into the first free folder name beside it.
        MemReader medium(bytes);
        tmp.write("b/document", "a file where the folder should be");
        auto got = recover_hits(medium, {hit(0, 100), hit(100, 50, Category::Document, "pdf")}, tmp / "b", false,
                                kGoOn);
        ASSERT_TRUE(got.ok()) << got.error().message;
        ASSERT_EQ(got->files.size(), 2u);
        // Only the folder name changes; the file keeps index 1 in its name.
        EXPECT_EQ(got->files[1].path, tmp / "b" / "document (1)" / "000001_0x00000000000064.pdf");
        EXPECT_EQ(files_under(tmp / "b"), (std::set<std::string>{"document", "document (1)/000001_0x00000000000064.pdf",
                                                                  "image/000000_0x00000000000000.jpg"}));
    }
    {
        // A destination that is a file cannot hold folders.
        MemReader medium(bytes);
        tmp.write("plain", "x");
        // The destination is a regular file, so no category folder can be made under it and
        // nothing is written.
        auto got = recover_hits(medium, {hit(0, 100)}, tmp / "plain", false, kGoOn);
        ASSERT_FALSE(got.ok());
        EXPECT_NE(got.error().code, 0);
        EXPECT_TRUE(got->files.empty());
    }
}

}  // namespace
}  // namespace mlr
