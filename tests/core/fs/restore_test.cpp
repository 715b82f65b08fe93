#include "core/fs/restore.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/mem_reader.hpp"
#include "support/sizes.hpp"
#include "support/temp_dir.hpp"
#include "support/corpus.hpp"

namespace mlr {
namespace {

using test::kKiB;
using test::kMiB;

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i * 7 + i / 251 + 1);
    return d;
}

DeletedFile file_at(DataLocation data, std::string name = "f.bin", std::string dir = "") {
    DeletedFile f;
    f.name = std::move(name);
    f.dir = std::move(dir);
    f.data = std::move(data);
    return f;
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& d, std::size_t at, std::size_t n) {
    return {d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

TEST(ReadFileData, ContiguousIsCutAtMaxAndAtTheEnd) {
    const auto medium = pattern(12 * kMiB);
    test::MemReader r(medium);
    auto got = read_file_data(r, file_at(Contiguous{kMiB, 10 * kMiB}), 8 * kMiB);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, slice(medium, kMiB, 8 * kMiB));

    const std::uint64_t at = medium.size() - 100 * kKiB;
    got = read_file_data(r, file_at(Contiguous{at, 200 * kKiB}), UINT64_MAX);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, slice(medium, at, 100 * kKiB));
}

TEST(ReadFileData, ResidentAndRuns) {
    const auto medium = pattern(1 * kMiB);
    test::MemReader r(medium);
    const auto bytes = pattern(700);
    auto got = read_file_data(r, file_at(Resident{bytes}), 100);
    EXPECT_EQ(*got, slice(bytes, 0, 100));

    // data, 128 kKiB sparse, data; cut 10 bytes into the last extent.
    Runs runs{{{4096, 8192}, {std::nullopt, 128 * kKiB}, {65536, 8192}}, 8192 + 128 * kKiB + 10};
    got = read_file_data(r, file_at(runs), UINT64_MAX);
    ASSERT_TRUE(got);
    auto want = slice(medium, 4096, 8192);
    want.resize(want.size() + 128 * kKiB, 0);
    const auto tail = slice(medium, 65536, 10);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(*got, want);

    // Extents holding one cluster of a three-cluster total give that one cluster.
    got = read_file_data(r, file_at(Runs{{{8192, 4096}}, 3 * 4096}), UINT64_MAX);
    EXPECT_EQ(*got, slice(medium, 8192, 4096));
    EXPECT_TRUE(read_file_data(r, file_at(Runs{{}, 4096}), UINT64_MAX)->empty());
}

TEST(ReadFileData, UnreadableStretchEndsThePreviewAndErrorsAreReturned) {
    const auto medium = pattern(1 * kMiB);
    test::MemReader r(medium);
    r.add_bad_range(200 * kKiB, 300 * kKiB);
    auto got = read_file_data(r, file_at(Contiguous{100 * kKiB, 400 * kKiB}), UINT64_MAX);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, slice(medium, 100 * kKiB, 100 * kKiB));
    r.fail_positioning_from(0);
    EXPECT_FALSE(read_file_data(r, file_at(Contiguous{0, 10}), 10));
}

TEST(RestoreFile, MissingDataBecomesZerosAndTheLengthIsKept) {
    const auto medium = pattern(1 * kMiB);
    test::MemReader r(medium);
    r.add_bad_range(300 * kKiB, 301 * kKiB);
    test::TempDir dest;
    // Runs through an unreadable stretch and 100 kKiB past the end of the medium.
    const std::uint64_t at = 200 * kKiB;
    auto path = restore_file(r, file_at(Contiguous{at, medium.size() - at + 100 * kKiB}), dest.path());
    ASSERT_TRUE(path) << path.error().message;
    const auto out = test::read_bytes(*path);
    ASSERT_EQ(out.size(), medium.size() - at + 100 * kKiB);
    // Only the unreadable kibibyte is zeros: the sectors after it are still copied.
    auto want = slice(medium, at, medium.size() - at);
    std::fill(want.begin() + 100 * kKiB, want.begin() + 101 * kKiB, 0);
    want.resize(out.size(), 0);
    EXPECT_EQ(out, want);
}

TEST(RestoreFile, RunsResidentAndSparse) {
    const auto medium = pattern(1 * kMiB);
    test::MemReader r(medium);
    test::TempDir dest;
    Runs runs{{{4096, 8192}, {std::nullopt, 128 * kKiB}, {65536, 8192}}, 8192 + 128 * kKiB + 10};
    auto path = restore_file(r, file_at(runs, "runs.bin"), dest.path());
    ASSERT_TRUE(path);
    auto want = slice(medium, 4096, 8192);
    want.resize(want.size() + 128 * kKiB, 0);
    const auto tail = slice(medium, 65536, 10);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(test::read_bytes(*path), want);

    path = restore_file(r, file_at(Runs{{{8192, 4096}}, 3 * 4096}, "short.bin"), dest.path());
    EXPECT_EQ(test::read_bytes(*path), slice(medium, 8192, 4096));

    const auto bytes = pattern(700);
    path = restore_file(r, file_at(Resident{bytes}, "resident.bin"), dest.path());
    EXPECT_EQ(test::read_bytes(*path), bytes);
}

// A damaged length cannot fill the destination: nothing restored grows beyond
// the size of the medium it came from.
TEST(RestoreFile, NeverLargerThanTheMedium) {
    const auto medium = pattern(256 * kKiB);
    test::MemReader r(medium);
    test::TempDir dest;
    auto path = restore_file(r, file_at(Contiguous{0, 1ull << 60}, "a.bin"), dest.path());
    ASSERT_TRUE(path);
    EXPECT_EQ(test::read_bytes(*path), medium);
    path = restore_file(r, file_at(Runs{{{std::nullopt, 1ull << 62}, {0, 4096}}, UINT64_MAX}, "b.bin"), dest.path());
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::file_size(*path), medium.size());
}

TEST(RestoreFile, FolderPathIsRebuiltAndCleaned) {
    test::MemReader r(pattern(4096));
    test::TempDir dest;
    struct Case { const char* dir; const char* name; std::filesystem::path where; } cases[] = {
        {"a//b/", "x.txt", "a/b/x.txt"},
        {"", "y.txt", "y.txt"},
        {"../..", "z.txt", "_sans_nom/_sans_nom/z.txt"},
        {"/C:/Users", "a:b?.txt", "C_/Users/a_b_.txt"},
    };
    for (const auto& c : cases) {
        auto path = restore_file(r, file_at(Contiguous{0, 10}, c.name, c.dir), dest.path());
        ASSERT_TRUE(path) << c.dir;
        EXPECT_EQ(*path, dest.path() / c.where) << c.dir;
    }
}

TEST(RestoreFile, NeverOverwritesAnything) {
    test::MemReader r(pattern(4096));
    test::TempDir dest;
    dest.write("photo.jpg", "old");
    dest.write("photo (1).jpg", "old");
    dest.write("README", "old");
    std::filesystem::create_directory(dest / "folder.txt");
    ASSERT_EQ(::symlink((dest / "elsewhere").c_str(), (dest / "link.bin").c_str()), 0);  // dangling
    struct Case { const char* name; const char* written; } cases[] = {
        {"photo.jpg", "photo (2).jpg"}, {"README", "README (1)"}, {"folder.txt", "folder (1).txt"}, {"link.bin", "link (1).bin"},
    };
    for (const auto& c : cases) {
        auto path = restore_file(r, file_at(Contiguous{0, 10}, c.name), dest.path());
        ASSERT_TRUE(path) << c.name;
        EXPECT_EQ(path->filename(), c.written);
    }
    EXPECT_EQ(test::read_bytes(dest / "photo.jpg").size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(dest / "elsewhere"));

    const std::string long_name = std::string(300, 'n') + ".jpg";
    auto path = restore_file(r, file_at(Contiguous{0, 10}, long_name, std::string(300, 'd')), dest.path());
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(path->filename().string().size(), 255u);
    EXPECT_EQ(path->extension(), ".jpg");
}

TEST(RestoreFile, ErrorsAreReturned) {
    test::MemReader r(pattern(4096));
    test::TempDir dest;
    dest.write("blocker", "x");
    EXPECT_FALSE(restore_file(r, file_at(Contiguous{0, 10}), dest / "blocker"));
    // A file where a folder of the tree should be stays; the folder is made beside it.
    auto beside = restore_file(r, file_at(Contiguous{0, 10}, "f", "blocker"), dest.path());
    ASSERT_TRUE(beside) << beside.error().message;
    EXPECT_EQ(*beside, dest / "blocker (1)" / "f");
    EXPECT_EQ(test::read_bytes(dest / "blocker").size(), 1u);
    r.fail_positioning_from(0);
    EXPECT_FALSE(restore_file(r, file_at(Contiguous{0, 10}), dest.path()));
}

TEST(RestoreFile, AFileThatCannotBeFinishedIsRemoved) {
    // 2 kMiB readable, then a read that cannot be positioned: the first step was
    // written when the error came; nothing may be left that looks restored.
    test::MemReader r(pattern(3 * kMiB));
    r.fail_positioning_from(kMiB + 5);
    test::TempDir dest;
    const DataLocation cases[] = {Contiguous{0, 3 * kMiB}, Runs{{Extent{0, 2 * kMiB}, Extent{2 * kMiB, kMiB}}, 3 * kMiB}};
    for (const auto& data : cases) {
        auto got = restore_file(r, file_at(data, "photo.jpg", "DCIM"), dest.path());
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().code, EINVAL);
        EXPECT_TRUE(std::filesystem::is_empty(dest / "DCIM"));
    }
}

TEST(RestoreFile, AStopInsideALargeFileLeavesNothing) {
    // Heard at least every 4 kMiB, in data and in sparse stretches alike; a
    // false answer ends the restore with Stopped and removes the file.
    test::MemReader r(pattern(12 * kMiB));
    test::TempDir dest;
    const DataLocation cases[] = {Contiguous{0, 12 * kMiB},
                                  Runs{{Extent{std::nullopt, 9 * kMiB}, Extent{0, kMiB}}, 10 * kMiB}};
    for (const auto& data : cases) {
        std::uint64_t heard = 0, largest = 0;
        auto whole = restore_file(r, file_at(data, "whole.bin"), dest.path(), [&](std::uint64_t n) {
            heard += n;
            largest = std::max(largest, n);
            return true;
        });
        ASSERT_TRUE(whole.ok()) << whole.error().message;
        EXPECT_EQ(heard, std::filesystem::file_size(*whole));
        EXPECT_LE(largest, 4 * kMiB);

        heard = 0;
        auto stopped = restore_file(r, file_at(data, "stopped.bin"), dest.path(), [&](std::uint64_t n) {
            heard += n;
            return heard < 5 * kMiB;
        });
        ASSERT_FALSE(stopped.ok());
        EXPECT_EQ(stopped.error().kind, ErrorKind::Stopped);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dest.path())) left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{whole->filename()}) << "no half file, no temporary";
        std::filesystem::remove(*whole);
    }
}

}  // namespace
}  // namespace mlr
