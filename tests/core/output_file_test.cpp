#include "core/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/carver/recover.hpp"
#include "core/destination_dir.hpp"
#include "core/fs/restore.hpp"
#include "support/exfat_fuse_mount.hpp"
#include "support/mem_reader.hpp"
#include "support/refused_folder.hpp"
#include "support/requirement.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/slurp.hpp"

namespace mlr {
namespace {

using test::slurp;

TEST(OutputFile, NeverOverwritesAndNumbersTakenNames) {
    test::TempDir dir;
    dir.write("photo.jpg", "old");
    std::filesystem::create_directory(dir / "photo (1).jpg");
    // A dangling link is taken too: nothing is ever written through it.
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "photo (2).jpg").c_str()), 0);

    auto f = create_output(dir.path(), "photo.jpg");
    ASSERT_TRUE(f.ok()) << f.error().message;
    const std::string data = "new bytes";
    ASSERT_TRUE(f->write_all({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}).ok());
    auto named = f->commit();
    ASSERT_TRUE(named.ok()) << named.error().message;
    EXPECT_EQ(named->filename(), "photo (3).jpg");

    EXPECT_EQ(slurp(dir / "photo.jpg"), "old");
    EXPECT_EQ(slurp(dir / "photo (3).jpg"), "new bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(OutputFile, FitsLongNamesBeforeNumbering) {
    test::TempDir dir;
    const std::string name = std::string(400, 'n') + ".txt";
    auto a = create_output(dir.path(), name);
    ASSERT_TRUE(a.ok()) << a.error().message;
    EXPECT_LE(a->temp_path().filename().string().size(), 255u);
    auto b = create_output(dir.path(), name);
    ASSERT_TRUE(b.ok()) << b.error().message;
    auto first = a->commit();
    auto second = b->commit();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(second->filename().string().ends_with(" (1).txt"));
    EXPECT_LE(second->filename().string().size(), 255u);
}

TEST(OutputFile, MissingFolderIsAnError) {
    test::TempDir dir;
    auto f = create_output(dir / "absent", "x.bin");
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().kind, ErrorKind::NotFound);
}

TEST(OutputFile, OnlyAWholeFileTakesItsName) {
    // While written, the file lies under a hidden temporary name of its folder;
    // dropped without commit (a stop, a failure), it leaves nothing at all.
    test::TempDir dir;
    {
        auto f = create_output(dir.path(), "clip.mp4");
        ASSERT_TRUE(f.ok());
        const std::string data(1000, 'x');
        ASSERT_TRUE(f->write_all({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}).ok());
        const std::string temp = f->temp_path().filename().string();
        EXPECT_TRUE(temp.starts_with(".clip.mp4.") && temp.ends_with(".part")) << temp;
        EXPECT_EQ(f->temp_path().parent_path(), dir.path());
        EXPECT_FALSE(std::filesystem::exists(dir / "clip.mp4"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    auto g = create_output(dir.path(), "clip.mp4");
    ASSERT_TRUE(g.ok());
    auto named = g->commit();
    ASSERT_TRUE(named.ok());
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"clip.mp4"});
}

// ---- the destination, opened once ----

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Every entry under `root` (links not followed), relative to it, sorted.
std::vector<std::string> entries_under(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        out.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

Result<std::filesystem::path> write_into(const DestinationDir& dest, std::vector<std::string> folders,
                                         const std::string& name, const std::string& data) {
    auto f = dest.create(folders, name);
    if (!f) return f.error();
    if (Status s = f->write_all(bytes_of(data)); !s) return s.error();
    return f->commit();
}

// A link met inside the destination (to a folder elsewhere, a dangling one,
// or a file where a folder is wanted) is never followed nor replaced: the
// file goes into the first free "name (n)" folder beside it.
TEST(DestinationDir, LinksInsideItAreNeverFollowed) {
    test::TempDir tmp;
    const auto dest = tmp / "dest";
    const auto elsewhere = tmp / "ailleurs";
    std::filesystem::create_directories(dest / "a");
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, dest / "image");
    std::filesystem::create_directory_symlink(elsewhere, dest / "a" / "Temp");
    std::filesystem::create_symlink(tmp / "absent", dest / "audio");
    tmp.write("dest/document", "a file where a folder is wanted");
    // A name as long as a name may be, without a dot: its number is not cut away.
    const std::string longest(255, 'x');
    tmp.write("dest/" + longest, "a file of the longest name");
    auto opened = DestinationDir::open(dest);
    ASSERT_TRUE(opened) << opened.error().message;

    const struct {
        std::vector<std::string> folders;
        std::string lands;
    } cases[] = {
        {{"image"}, "image (1)/f"},
        {{"image"}, "image (1)/f (1)"},  // the same folder again, not a third
        {{"a", "Temp"}, "a/Temp (1)/f"},
        {{"audio"}, "audio (1)/f"},
        {{"document"}, "document (1)/f"},
        {{longest}, longest.substr(0, 251) + " (1)/f"},
        {{}, "f"},
    };
    for (const auto& c : cases) {
        auto path = write_into(*opened, c.folders, "f", "recovered");
        ASSERT_TRUE(path) << c.lands << ": " << path.error().message;
        EXPECT_EQ(*path, dest / c.lands);
        EXPECT_EQ(slurp(dest / c.lands), "recovered");
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_FALSE(std::filesystem::exists(tmp / "absent"));
    EXPECT_TRUE(std::filesystem::is_symlink(dest / "image"));
    EXPECT_EQ(slurp(dest / "document"), "a file where a folder is wanted");
}

// The path the user chose may pass through links of its own: those lead the
// way once, when it is opened.
TEST(DestinationDir, TheChosenPathMayGoThroughALink) {
    test::TempDir tmp;
    std::filesystem::create_directories(tmp / "disque");
    std::filesystem::create_directory_symlink(tmp / "disque", tmp / "raccourci");
    auto opened = DestinationDir::open(tmp / "raccourci" / "recup" / "ici");
    ASSERT_TRUE(opened) << opened.error().message;
    auto path = write_into(*opened, {"image"}, "photo.jpg", "jpeg");
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, tmp / "raccourci" / "recup" / "ici" / "image" / "photo.jpg");
    EXPECT_EQ(slurp(tmp / "disque" / "recup" / "ici" / "image" / "photo.jpg"), "jpeg");
    EXPECT_TRUE(opened->still_in_place());
}

// Moved away and replaced by a link during the work: a file begun before is
// finished in the folder held open (where the others are), or removed from
// it; nothing more starts, and the error names the destination.
TEST(DestinationDir, MovedAndReplacedByALinkStopsTheWork) {
    test::TempDir tmp;
    const auto dest = tmp / "dest";
    const auto moved = tmp / "deplace";
    const auto elsewhere = tmp / "ailleurs";
    std::filesystem::create_directories(elsewhere);
    auto opened = DestinationDir::open(dest);
    ASSERT_TRUE(opened);
    auto begun = opened->create(std::vector<std::string>{"image"}, "a.jpg");
    auto dropped = opened->create(std::vector<std::string>{"image"}, "b.jpg");
    ASSERT_TRUE(begun && dropped);
    ASSERT_TRUE(begun->write_all(bytes_of("aaaa")));

    std::filesystem::rename(dest, moved);
    std::filesystem::create_directory_symlink(elsewhere, dest);
    const Status here = opened->still_in_place();
    ASSERT_FALSE(here);
    EXPECT_TRUE(is_destination_moved(here.error()));
    EXPECT_EQ(here.error().message, "la destination " + dest.string() +
                                        " a été déplacée ou remplacée pendant la récupération : arrêt");
    auto refused = opened->create(std::vector<std::string>{"image"}, "c.jpg");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_destination_moved(refused.error()));

    ASSERT_TRUE(begun->commit());
    { auto gone = std::move(*dropped); }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_EQ(entries_under(moved), (std::vector<std::string>{"image", "image/a.jpg"}));
    EXPECT_EQ(slurp(moved / "image" / "a.jpg"), "aaaa");
}

// The same during a carved recovery, swapped from its progress callback: the
// recovery stops with that error, no temporary file stays in the moved
// folder, and nothing lands where the link leads.
TEST(DestinationDir, ACarvedRecoveryStopsWhenItsDestinationIsSwapped) {
    test::TempDir tmp;
    const auto dest = tmp / "dest";
    const auto elsewhere = tmp / "ailleurs";
    std::filesystem::create_directories(elsewhere);
    std::vector<std::uint8_t> medium(3 * 1024 * 1024, 0x5a);
    for (std::size_t i = 0; i < medium.size(); ++i) medium[i] = static_cast<std::uint8_t>(i * 7 / 4096);
    test::MemReader reader(medium);
    std::vector<Hit> hits;
    for (std::uint64_t i = 0; i < 3; ++i) {
        Hit h;
        h.key = "jpg";
        h.ext = "jpg";
        h.offset = i * 1024 * 1024;
        h.size = 1024 * 1024;
        h.category = Category::Image;
        hits.push_back(h);
    }
    auto opened = DestinationDir::open(dest);
    ASSERT_TRUE(opened);
    bool swapped = false;
    const ProgressCallback swap = [&](const ProgressUpdate&) {
        if (!swapped) {
            swapped = true;
            std::filesystem::rename(dest, tmp / "deplace");
            std::filesystem::create_directory_symlink(elsewhere, dest);
        }
        return true;
    };
    auto carved = recover_hits(reader, hits, *opened, false, swap);
    ASSERT_FALSE(carved);
    EXPECT_TRUE(is_destination_moved(carved.error()));
    EXPECT_EQ(carved->files.size(), 1u);  // the first file, finished before the swap was seen
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_EQ(entries_under(tmp / "deplace"), (std::vector<std::string>{"image", "image/000000_0x00000000000000.jpg"}));
}

// A folder inside the destination that refuses new files (another owner's,
// immutable, a read-only mount) refuses that file alone: the destination is
// not lost, and files elsewhere in it are still written. The destination's
// own folder refusing is the end of the work.
TEST(DestinationDir, AFolderRefusedInsideIsNotALostDestination) {
    struct Case {
        const char* what;
        test::Refusal how;
        int code;
    };
    const Case cases[] = {{"immutable folder", test::Refusal::immutable, EPERM},
                          {"read-only mount inside", test::Refusal::read_only_mount, EROFS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir tmp;
        auto dest = DestinationDir::open(tmp / "out");
        ASSERT_TRUE(dest);
        test::RefusedFolder refused(tmp / "out" / "verrou", c.how);
        if (!refused.made()) MLR_MISSING_REQUIREMENT(refused.why());
        auto inside = write_into(*dest, {"verrou"}, "a.txt", "a");
        ASSERT_FALSE(inside);
        EXPECT_EQ(inside.error().code, c.code);
        EXPECT_FALSE(dest->lost(inside.error()));
        EXPECT_TRUE(write_into(*dest, {}, "b.txt", "b"));
        EXPECT_TRUE(write_into(*dest, {"ailleurs"}, "c.txt", "c"));
    }
    test::TempDir tmp;
    auto dest = DestinationDir::open(tmp / "out");
    ASSERT_TRUE(dest);
    test::RefusedFolder whole(tmp / "out", test::Refusal::immutable);
    if (!whole.made()) MLR_MISSING_REQUIREMENT(whole.why());
    auto refused = write_into(*dest, {}, "a.txt", "a");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(dest->lost(refused.error()));
}

// exFAT through FUSE has neither the no-replace rename nor hard links: the
// final name is reserved before the file takes it, so that a name taken by
// anyone, even between the test and the rename, is never replaced. A sparse
// run there, where holes are not kept, still reads back as zeros.
TEST(OutputFile, OnExfatThroughFuseNothingOfAnyoneElseIsReplaced) {
    test::ExfatFuseMount exfat(64 * 1024 * 1024);
    MLR_REQUIRE(!exfat.path().empty(), exfat.why());
    const std::filesystem::path dir = exfat.path();
    {
        std::ofstream(dir / "photo.jpg") << "old";
        auto dest = DestinationDir::open(dir);
        ASSERT_TRUE(dest);
        auto named = write_into(*dest, {}, "photo.jpg", "new");
        ASSERT_TRUE(named) << named.error().message;
        EXPECT_EQ(named->filename(), "photo (1).jpg");
        EXPECT_EQ(slurp(dir / "photo.jpg"), "old");
        EXPECT_EQ(slurp(dir / "photo (1).jpg"), "new");
    }
    {
        // Another writer keeps making a file of its own under the name that
        // this one commits to, and checks it before removing it.
        std::atomic<bool> done{false};
        std::atomic<int> theirs{0}, replaced{0};
        const std::filesystem::path contested = dir / "course.bin";
        std::thread other([&] {
            while (!done.load()) {
                const int fd = ::open(contested.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0) continue;
                const bool wrote = ::write(fd, "theirs", 6) == 6;
                ::close(fd);
                ++theirs;
                if (!wrote || slurp(contested) != "theirs") ++replaced;
                ::unlink(contested.c_str());
            }
        });
        // Until the other writer has had its file many times, each commit
        // racing with it, within a bound.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (theirs.load() < 40 && std::chrono::steady_clock::now() < until) {
            auto f = create_output(dir, "course.bin");
            ASSERT_TRUE(f);
            ASSERT_TRUE(f->write_all(bytes_of("ours")));
            auto named = f->commit();
            ASSERT_TRUE(named) << named.error().message;
            std::error_code ec;
            std::filesystem::remove(*named, ec);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        done.store(true);
        other.join();
        EXPECT_GE(theirs.load(), 40);
        EXPECT_EQ(replaced.load(), 0) << "a file of the other writer was replaced";
    }
    {
        // A medium larger than the file: nothing restored grows beyond its medium.
        std::vector<std::uint8_t> medium(4 * 1024 * 1024, 0x5a);
        test::MemReader r(medium);
        DeletedFile sparse;
        sparse.name = "creux.bin";
        sparse.data = Runs{{{0, 4096}, {std::nullopt, 3 * 1024 * 1024}, {4096, 4096}, {std::nullopt, 65536}},
                           4096 + 3 * 1024 * 1024 + 4096 + 65536};
        auto path = restore_file(r, sparse, dir);
        ASSERT_TRUE(path) << path.error().message;
        const std::string back = slurp(*path);
        ASSERT_EQ(back.size(), 4096 + 3 * 1024 * 1024 + 4096 + 65536);
        std::string want(back.size(), '\0');
        std::fill_n(want.begin(), 4096, '\x5a');
        std::fill_n(want.begin() + 4096 + 3 * 1024 * 1024, 4096, '\x5a');
        EXPECT_TRUE(back == want);
    }
}

}  // namespace
}  // namespace mlr
