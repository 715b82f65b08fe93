/*
 * Exercises copy_sorted, which copies identified files into one folder per extension under a
 * destination, each named by its proposed name. The tests cover the numbering of taken names and
 * show that existing entries and links are never written over or through. They also cover progress
 * and stopping, making names and folders valid, keeping content and modification time, and which
 * failures skip one file and which end the whole copy. Each test works in fresh temporary source
 * and destination folders from Fixture. Results are read from the returned report, which stays
 * readable even when ok() is false.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "core/destination_dir.hpp"
#include "core/sorter/sorter.hpp"
#include "support/small_mount.hpp"
#include "support/sort_files.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

namespace fs = std::filesystem;
using test::slurp;

SortedFile sorted(const fs::path& path, std::string new_name, std::string ext = "jpg") {
    SortedFile f;
    f.path = path;
    f.ext = std::move(ext);
    f.new_name = std::move(new_name);
    // The size is read at this point, so this must be called after the source is written. Removing
    // the source later does not change it.
    f.size = fs::file_size(path);
    return f;
}

struct Fixture {
    test::TempDir src, dest;
};

TEST(CopySorted, NumbersCollidingNamesAndCopiesEveryByte) {
    Fixture t;
    std::vector<SortedFile> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(sorted(t.src.write("in" + std::to_string(i), "content " + std::to_string(i)), "photo.jpg"));
    auto r = copy_sorted(files, t.dest.path());
    ASSERT_TRUE(r.ok()) << r.error().message;
    const fs::path jpg = t.dest / "jpg";
    EXPECT_EQ(r->written, (std::vector<fs::path>{jpg / "photo.jpg", jpg / "photo (1).jpg", jpg / "photo (2).jpg"}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(slurp(r->written[i]), "content " + std::to_string(i));
}

TEST(CopySorted, NeverWritesOverOrThroughWhatIsThere) {
    Fixture t;
    fs::create_directories(t.dest / "jpg");
    t.dest.write("jpg/photo.jpg", "keep me");
    // A dangling link still takes the name (1), so the copy moves on to (2) and never creates the
    // link's target.
    fs::create_symlink(t.dest / "victim", t.dest / "jpg" / "photo (1).jpg");  // dangling
    auto r = copy_sorted({sorted(t.src.write("in", "new"), "photo.jpg")}, t.dest.path());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->written, (std::vector<fs::path>{t.dest / "jpg" / "photo (2).jpg"}));
    EXPECT_EQ(slurp(t.dest / "jpg" / "photo.jpg"), "keep me");
    EXPECT_FALSE(fs::exists(t.dest / "victim"));
    EXPECT_EQ(slurp(r->written[0]), "new");
}

// Every regular file under `dir`, hidden ones included, relative to it.
std::vector<std::string> files_under(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
    // Sorted so that comparisons do not depend on the order of the directory listing.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CopySorted, ReportsBytesAndStopsInsideALargeFile) {
    Fixture t;
    const std::string big(10 << 20, 'b');
    std::vector<SortedFile> files{sorted(t.src.write("one", "first"), "a.jpg"), sorted(t.src.write("big", big), "big.jpg"),
                                  sorted(t.src.write("two", "second"), "c.jpg")};
    // 5 and 6 are the lengths of "first" and "second".
    const std::uint64_t total = 5 + big.size() + 6;
    for (const bool stop : {false, true}) {
        // Neither folder exists beforehand, so copy_sorted has to create the destination.
        const fs::path dest = t.dest / (stop ? "stopped" : "all");
        std::vector<ProgressUpdate> calls;
        auto r = copy_sorted(files, dest, [&](const ProgressUpdate& u) {
            calls.push_back(u);
            // In the stop run the callback answers false once bytes_done reaches 5 MiB, which
            // falls inside big.jpg.
            return !stop || u.bytes_done < (5u << 20);
        });
        ASSERT_TRUE(r.ok()) << r.error().message;
        for (std::size_t i = 1; i < calls.size(); ++i)
            EXPECT_LE(calls[i].bytes_done - calls[i - 1].bytes_done, 4u << 20) << "heard at least every 4 MiB";
        for (const auto& u : calls) EXPECT_EQ(u.bytes_total, total);
        if (!stop) {
            EXPECT_EQ(r->written.size(), 3u);
            EXPECT_EQ(calls.back().bytes_done, total);
            EXPECT_EQ(calls.back().files, 3u);
            EXPECT_EQ(slurp(dest / "jpg" / "big.jpg"), big);
        } else {
            // The stop came inside the large file: it is gone, temporary and all.
            EXPECT_EQ(r->written, (std::vector<fs::path>{dest / "jpg" / "a.jpg"}));
            EXPECT_EQ(files_under(dest), (std::vector<std::string>{"jpg/a.jpg"}));
            // The last call is the one that refused. The call before it was under 5 MiB and steps
            // are at most 4 MiB, so the last one is under 9 MiB.
            EXPECT_LT(calls.back().bytes_done, 9u << 20);
        }
    }
}

TEST(CopySorted, UnwritableNamesAreMadeWritable) {
    Fixture t;
    std::string long_name;
    for (int i = 0; i < 200; ++i) long_name += "\xc3\xa9";  // 400 bytes of "é"
    const struct {
        std::string new_name;
        std::string want;
    } cases[] = {
        {long_name + ".jpg", long_name.substr(0, 250) + ".jpg"},
        {long_name + ".jpg", long_name.substr(0, 246) + " (1).jpg"},
        {"a:b?<c>.jpg", "a_b__c_.jpg"},
        {"..", "_sans_nom"},
        {"sub/dir.jpg", "sub_dir.jpg"},
    };
    std::vector<SortedFile> files;
    // Every case copies the same four-byte source "in", and all go to the jpg folder by default.
    for (const auto& c : cases) files.push_back(sorted(t.src.write("in", "data"), c.new_name));
    auto r = copy_sorted(files, t.dest.path());
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->written.size(), std::size(cases));
    for (std::size_t i = 0; i < r->written.size(); ++i) {
        // The long name is cut so the whole stays at 254 bytes: 250 bytes plus ".jpg", then 246
        // plus " (1).jpg". Both cuts are even, so no two-byte é is split. The characters ":?<>"
        // and "/" become "_", and ".." becomes "_sans_nom".
        EXPECT_EQ(r->written[i], t.dest / "jpg" / cases[i].want);
        EXPECT_EQ(slurp(r->written[i]), "data");
    }
}

TEST(CopySorted, ExtensionFolderStaysInsideTheDestination) {
    Fixture t;
    // An extension of "../escape" must still give one folder directly under dest/out.
    auto r = copy_sorted({sorted(t.src.write("in", "data"), "x.bin", "../escape")}, t.dest / "out");
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->written.size(), 1u);
    EXPECT_EQ(r->written[0].parent_path().parent_path(), t.dest / "out");
    EXPECT_FALSE(fs::exists(t.dest / "escape"));
}

TEST(CopySorted, KeepsLargeContentAndTheModificationTime) {
    Fixture t;
    std::string big(3 << 20, '\0');
    // A varied pattern rather than one repeated byte, so that misplaced or repeated chunks would
    // show.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
    const auto in = t.src.write("big", big);
    // utimensat takes the access time first, then the modification time. Only the modification
    // seconds are checked.
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'200'000'000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), times, 0), 0);
    auto r = copy_sorted({sorted(in, "big.bin", "bin")}, t.dest.path());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(slurp(r->written[0]), big);
    struct stat st {};
    ASSERT_EQ(::stat(r->written[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'200'000'000);
}

// A source file that cannot be read is passed, told by its place, and the
// copy goes on; a file where an extension folder should be is kept, the copy
// goes beside it. Only a destination that can take no more ends the copy,
// with what was done.
TEST(CopySorted, UnreadableSourcesArePassedAndOnlyALostDestinationEndsIt) {
    Fixture t;
    t.dest.write("png", "a file where the folder should be");
    std::vector<SortedFile> files{sorted(t.src.write("ok", "fine"), "a.jpg"), sorted(t.src.write("gone", "x"), "b.jpg"),
                                  sorted(t.src.write("blocked", "y"), "c.png", "png"),
                                  sorted(t.src.write("last", "done"), "d.jpg")};
    // Removed after sorted() read its size, so only the open during the copy fails.
    fs::remove(t.src / "gone");
    auto r = copy_sorted(files, t.dest.path());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->written, (std::vector<fs::path>{t.dest / "jpg" / "a.jpg", t.dest / "png (1)" / "c.png",
                                                 t.dest / "jpg" / "d.jpg"}));
    // 9 bytes from "fine", "y" and "done"; the missing file adds nothing.
    EXPECT_EQ(r->bytes, 9u);
    ASSERT_EQ(r->unreadable.size(), 1u);
    // The index is the file's place in the input list, here the second entry.
    EXPECT_EQ(r->unreadable[0].index, 1u);
    EXPECT_EQ(r->unreadable[0].why.kind, ErrorKind::NotFound);
    EXPECT_TRUE(r->unreadable[0].why.from_source);
    EXPECT_TRUE(r->failed.empty());
    EXPECT_EQ(slurp(t.dest / "png"), "a file where the folder should be");
    EXPECT_EQ(files_under(t.dest.path()), (std::vector<std::string>{"jpg/a.jpg", "jpg/d.jpg", "png", "png (1)/c.png"}));

    // A destination that fills up: the copy ends on the file that did not fit.
    test::SmallMount small(64 * 1024);
    MLR_NEED_MOUNT(small);
    const std::string big(100 * 1024, 'b');
    std::vector<SortedFile> more{sorted(t.src.write("small", "fits"), "s.jpg"),
                                 sorted(t.src.write("big", big), "big.jpg"),
                                 sorted(t.src.write("after", "never"), "n.jpg")};
    // 100 KiB cannot fit in a 64 KiB mount, so the second file fails with ENOSPC and the third is
    // never tried.
    auto full = copy_sorted(more, small.path());
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().code, ENOSPC);
    // The report comes back with the error and still holds the first copy and its 4 bytes.
    EXPECT_EQ(full->written, (std::vector<fs::path>{small.path() / "jpg" / "s.jpg"}));
    EXPECT_EQ(full->bytes, 4u);
    ASSERT_EQ(full->failed.size(), 1u);
    EXPECT_EQ(full->failed[0].index, 1u);
    // Nothing of big.jpg is left behind, whether partial or temporary.
    EXPECT_EQ(files_under(small.path()), (std::vector<std::string>{"jpg/s.jpg"})) << "no half file";
}

TEST(CopySorted, AFileWhereTheFolderShouldBeIsKeptAndTheCopyGoesBeside) {
    Fixture t;
    t.dest.write("jpg", "a file where the folder should be");
    auto r = copy_sorted({sorted(t.src.write("in", "x"), "a.jpg")}, t.dest.path());
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The folder is numbered the way a file name would be, and the file named jpg is left as it
    // was.
    EXPECT_EQ(r->written, (std::vector<fs::path>{t.dest / "jpg (1)" / "a.jpg"}));
    EXPECT_EQ(slurp(t.dest / "jpg"), "a file where the folder should be");
    // A destination that is a file cannot hold folders.
    EXPECT_FALSE(copy_sorted({sorted(t.src / "in", "a.jpg")}, t.dest / "jpg").ok());
}

// A destination moved away once the copy began: the copy ends there, never
// writing the rest into the folder now elsewhere.
TEST(CopySorted, ADestinationMovedMidwayEndsTheCopy) {
    Fixture t;
    std::vector<SortedFile> files{sorted(t.src.write("one", "1"), "a.jpg"), sorted(t.src.write("two", "2"), "b.jpg"),
                                  sorted(t.src.write("three", "3"), "c.jpg")};
    const fs::path dest = t.dest / "out";
    fs::create_directories(dest);
    bool moved = false;
    auto r = copy_sorted(files, dest, [&](const ProgressUpdate& u) {
        // The callback may report files == 1 more than once, so the flag makes the rename happen
        // only once.
        if (u.files == 1 && !moved) {
            fs::rename(dest, t.dest / "elsewhere");
            moved = true;
        }
        return true;
    });
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_destination_moved(r.error()));
    // One file was done before the move and the next one fails, which ends the copy before the
    // third.
    EXPECT_EQ(r->written.size(), 1u);
    EXPECT_EQ(r->failed.size(), 1u) << "the file being copied, and no other";
    // The moved folder holds only the file that was finished before the move.
    EXPECT_EQ(files_under(t.dest / "elsewhere"), (std::vector<std::string>{"jpg/a.jpg"}));
}

}  // namespace
}  // namespace mlr
