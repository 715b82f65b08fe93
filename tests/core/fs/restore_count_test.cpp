// What a restore tells of the file it wrote: its length, and the bytes that
// could not be read, whatever the reason (an unreadable sector, data past the
// end of the medium, a piece outside the volume, a length beyond the medium),
// so that no file with holes is counted as whole; and which side a failure
// came from. Sparse pieces are the file's own zeros, never unread bytes, and
// are left as holes on the destination.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/destination_dir.hpp"
#include "core/fs/model.hpp"
#include "core/fs/restore.hpp"
#include "support/corpus.hpp"
#include "support/fs_fixtures.hpp"
#include "support/mem_reader.hpp"
#include "support/sizes.hpp"
#include "support/small_mount.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

using test::kKiB;
using test::kMiB;

DeletedFile good_file_at(DataLocation data) { return test::good_file("f.bin", std::move(data)); }

TEST(RestoreCount, EveryByteNotReadIsTold) {
    struct Case {
        const char* what;
        DataLocation data;
        std::uint64_t bytes, unread;  // the length written, and what of it could not be read
        bool impossible = false;      // the recorded size cannot fit the medium
    };
    const Case cases[] = {
        {"whole", Contiguous{0, 64 * kKiB}, 64 * kKiB, 0},
        {"an unreadable kibibyte", Contiguous{200 * kKiB, 200 * kKiB}, 200 * kKiB, kKiB},
        {"100 KiB past the end", Contiguous{kMiB - 28 * kKiB, 128 * kKiB}, 128 * kKiB, 100 * kKiB},
        // Unread stops at what the medium could hold: the size itself is told.
        {"a length far beyond the medium", Contiguous{0, 1ull << 60}, kMiB, kKiB, true},
        {"a length just past the medium", Contiguous{0, kMiB + 1}, kMiB, kKiB, true},
        {"runs far beyond the medium", Runs{{{0, 4096}, {std::nullopt, 1ull << 62, true}}, 1ull << 62}, kMiB,
         kMiB - 4096, true},
        {"a middle piece that could not be found", Runs{{{0, 4096}, {std::nullopt, 8192, true}, {8192, 4096}}, 16384},
         16384, 8192},
        {"a sparse piece is data", Runs{{{0, 4096}, {std::nullopt, 8192}, {8192, 4096}}, 16384}, 16384, 0},
        {"a piece outside the volume", Runs{{{0, 4096}, {std::nullopt, 8192, true}}, 12288}, 12288, 8192},
        {"extents shorter than the length", Runs{{{0, 4096}}, 3 * 4096}, 4096, 2 * 4096},
        {"resident", Resident{std::vector<std::uint8_t>(700, 7)}, 700, 0},
        // Compressed units of 16 KiB. One that LZNT1 holds is known whole or
        // not at all: an unread byte, a piece outside the volume or a broken
        // stream leaves none of its bytes known.
        {"a compressed unit", Runs{{{0, 8192}, {std::nullopt, 8192}}, 16384, 16384}, 16384, 0},
        {"a compressed unit over an unreadable sector", Runs{{{296 * kKiB, 8192}, {std::nullopt, 8192}}, 16384, 16384},
         16384, 16384},
        {"a broken compressed stream", Runs{{{64 * kKiB, 16}, {std::nullopt, 16368}}, 16384, 16384}, 16384, 16384},
        {"a compressed unit partly outside the volume", Runs{{{0, 8192}, {std::nullopt, 8192, true}}, 16384, 16384},
         16384, 16384},
        {"a sparse compressed unit is data", Runs{{{std::nullopt, 16384}}, 16384, 16384}, 16384, 0},
        {"a compressed unit in a piece that could not be found", Runs{{{std::nullopt, 16384, true}}, 16384, 16384},
         16384, 16384},
        // Compressed data may stand for more than the medium, not without bound.
        {"compressed data far beyond any medium", Runs{{{std::nullopt, 16384}}, 1ull << 62, 16384}, 16384,
         64 * kMiB - 16384, true},
        {"a unit stored whole over an unreadable sector", Runs{{{296 * kKiB, 16384}}, 16384, 16384}, 16 * kKiB, kKiB},
    };
    std::vector<std::uint8_t> medium(kMiB, 0x5a);
    // At 0, one LZNT1 chunk stored as is (4,096 bytes), then the end of the stream.
    medium[0] = 0xFF;
    medium[1] = 0x3F;
    medium[4098] = medium[4099] = 0;
    // At 64 KiB, a compressed chunk longer than the bytes held.
    const std::uint8_t broken[] = {0x20, 0xB0, 'x', 'y'};
    std::copy(std::begin(broken), std::end(broken), medium.begin() + 64 * kKiB);
    test::MemReader r(std::move(medium));
    r.add_bad_range(300 * kKiB, 301 * kKiB);
    test::TempDir dest;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteCount count;
        auto path = restore_file(r, good_file_at(c.data), dest.path(), {}, &count);
        ASSERT_TRUE(path) << path.error().message;
        EXPECT_EQ(count.bytes, c.bytes);
        EXPECT_EQ(count.unread, c.unread);
        EXPECT_EQ(count.impossible_size, c.impossible);
        EXPECT_EQ(count.incomplete(), c.unread != 0 || c.impossible);
    }
}

TEST(RestoreCount, FailuresKeepTheirSide) {
    test::MemReader r(std::vector<std::uint8_t>(64 * kKiB, 1));
    test::TempDir dest;
    dest.write("blocker", "x");
    // The destination: a file where the folder should be.
    auto refused = restore_file(r, good_file_at(Contiguous{0, 10}), dest / "blocker");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().from_source);
    // The source: an encrypted file, whose clusters hold only ciphertext.
    DeletedFile encrypted = good_file_at(Contiguous{0, 10});
    encrypted.health = Health::Encrypted;
    auto ciphertext = restore_file(r, encrypted, dest.path());
    ASSERT_FALSE(ciphertext);
    EXPECT_TRUE(ciphertext.error().from_source);
    // The source: a read that cannot be positioned.
    r.fail_positioning_from(0);
    auto unread = restore_file(r, good_file_at(Contiguous{0, 10}), dest.path());
    ASSERT_FALSE(unread);
    EXPECT_TRUE(unread.error().from_source);
    EXPECT_FALSE(DestinationDir::open(dest.path())->lost(unread.error()));
}

// A real small file system for the destination: full, then read-only. Both
// are destinations that can take no more, and no failure is the medium's.
TEST(RestoreCount, AFullOrReadOnlyDestinationIsLost) {
    test::SmallMount small(256 * kKiB);
    MLR_NEED_MOUNT(small);
    const auto& mount_point = small;
    const auto dest = DestinationDir::open(mount_point.path());
    ASSERT_TRUE(dest);

    test::MemReader r(std::vector<std::uint8_t>(kMiB, 3));
    auto full = restore_file(r, good_file_at(Contiguous{0, kMiB}), mount_point.path());
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, ENOSPC);
    EXPECT_FALSE(full.error().from_source);
    EXPECT_TRUE(dest->lost(full.error()));
    EXPECT_TRUE(std::filesystem::is_empty(mount_point.path())) << "the unfinished file is removed";

    ASSERT_TRUE(small.make_read_only());
    auto read_only = restore_file(r, good_file_at(Contiguous{0, 10}), mount_point.path());
    ASSERT_FALSE(read_only);
    EXPECT_EQ(read_only.error().code, EROFS);
    EXPECT_TRUE(dest->lost(read_only.error()));
}

// A sparse run is a hole in the restored file where the destination keeps
// holes: the file has its whole length and reads back as zeros there, and
// takes room only for its data; one ending in a hole keeps its length too.
TEST(RestoreCount, SparseRunsAreWrittenAsHoles) {
    // Larger than the file: nothing restored grows beyond its medium.
    std::vector<std::uint8_t> medium(16 * kMiB);
    for (std::size_t i = 0; i < medium.size(); ++i) medium[i] = static_cast<std::uint8_t>(i * 7 + 1);
    test::MemReader r(medium);
    const DataLocation sparse = Runs{{{0, 64 * kKiB}, {std::nullopt, 8 * kMiB}, {64 * kKiB, 64 * kKiB}, {std::nullopt, 4 * kMiB}},
                                     12 * kMiB + 128 * kKiB};
    test::TempDir dest;
    WriteCount count;
    auto path = restore_file(r, good_file_at(sparse), dest.path(), {}, &count);
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(count.bytes, 12 * kMiB + 128 * kKiB);
    EXPECT_EQ(count.unread, 0u);
    const std::vector<std::uint8_t> back = test::read_bytes(*path);
    ASSERT_EQ(back.size(), 12 * kMiB + 128 * kKiB);
    std::vector<std::uint8_t> want(back.size(), 0);
    std::copy(medium.begin(), medium.begin() + 64 * kKiB, want.begin());
    std::copy(medium.begin() + 64 * kKiB, medium.begin() + 128 * kKiB, want.begin() + 64 * kKiB + 8 * kMiB);
    EXPECT_TRUE(back == want);
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, kMiB) << "the 12 MiB of sparse runs take no room";
}

// Sizes and places from the volume's records are held to it, once for every
// file system: what lies outside becomes lost pieces, never read, and such a
// file, or one larger than its volume or lying past the end of a medium cut
// short, is no longer "good".
TEST(KeepInsideVolume, WhatDoesNotFitIsLostAndUncertain) {
    constexpr std::uint64_t kStart = 1 * kMiB, kEnd = 2 * kMiB, kReadable = kEnd - 64 * kKiB;
    struct Case {
        const char* what;
        DeletedFile file;
        DataLocation after;
        Health health;
    };
    DeletedFile huge = good_file_at(Contiguous{kStart, 4096});
    huge.size = 1ull << 62;
    DeletedFile overwritten = good_file_at(Contiguous{kEnd, 4096});
    overwritten.health = Health::Overwritten;
    const Case cases[] = {
        {"inside", good_file_at(Contiguous{kStart, 4096}), Contiguous{kStart, 4096}, Health::Good},
        {"a recorded size beyond the volume", huge, Contiguous{kStart, 4096}, Health::Unknown},
        {"past the end of the volume", good_file_at(Contiguous{kEnd - 4096, 8192}),
         Runs{{{kEnd - 4096, 4096}, {std::nullopt, 4096, true}}, 8192}, Health::Unknown},
        {"before the volume", good_file_at(Runs{{{0, 4096}, {kStart, 4096}}, 8192}),
         Runs{{{std::nullopt, 4096, true}, {kStart, 4096}}, 8192}, Health::Unknown},
        {"past the readable end", good_file_at(Contiguous{kReadable, 4096}), Contiguous{kReadable, 4096}, Health::Unknown},
        {"already lost by its reader", good_file_at(Runs{{{kStart, 4096}, {std::nullopt, 4096, true}}, 8192}),
         Runs{{{kStart, 4096}, {std::nullopt, 4096, true}}, 8192}, Health::Unknown},
        {"sparse", good_file_at(Runs{{{kStart, 4096}, {std::nullopt, 4096}}, 8192}),
         Runs{{{kStart, 4096}, {std::nullopt, 4096}}, 8192}, Health::Good},
        {"a judgement of its own stays", overwritten, Runs{{{std::nullopt, 4096, true}}, 4096}, Health::Overwritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeletedFile f = c.file;
        keep_inside_volume(f, kStart, kEnd, kReadable);
        EXPECT_EQ(f.data, c.after);
        EXPECT_EQ(f.health, c.health);
        EXPECT_EQ(f.size, c.file.size) << "the size stays as recorded";
    }
}

}  // namespace
}  // namespace mlr
