/*
 * Tests identify_folder, which walks a root folder and identifies each regular file by its
 * content. It returns a SortReport of recognised files, with counts of unknown files and of files
 * that could not be examined. Progress goes to a callback as files done and total, and an answer
 * of false stops the walk. recorder() captures every call for comparison. identified() unwraps a
 * result that must succeed, turning a failure into a test failure plus an empty report.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <gtest/gtest.h>

#include "core/sorter/sorter.hpp"
#include "support/sort_files.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

CountCallback recorder(Calls& calls, bool answer = true) {
    // calls is captured by reference, so the vector must outlive every use of the callback.
    return [&calls, answer](std::uint64_t done, std::uint64_t total) {
        calls.emplace_back(done, total);
        return answer;
    };
}

// The report of a root that can be listed.
SortReport identified(const std::filesystem::path& root, const CountCallback& progress = {}) {
    auto r = identify_folder(root, progress);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? std::move(*r) : SortReport{};
}

TEST(IdentifyFolder, RootThatCannotBeListedIsAnError) {
    test::TempDir dir;
    const struct {
        const char* what;
        std::filesystem::path root;
        ErrorKind kind;
    } cases[] = {
        {"missing", dir / "nowhere", ErrorKind::NotFound},
        {"a file", dir.write("plain.jpg", "\xFF\xD8\xFF"), ErrorKind::NotFound},
    };
    for (const auto& c : cases) {
        Calls calls;
        auto r = identify_folder(c.root, recorder(calls));
        ASSERT_FALSE(r.ok()) << c.what;
        // A plain file given as root is an error of kind NotFound, the same as a missing path.
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        EXPECT_NE(r.error().code, 0) << c.what;
    }
}

TEST(IdentifyFolder, EmptyRootCallsBackOnceWithZeros) {
    test::TempDir dir;
    Calls calls;
    const SortReport r = identified(dir.path(), recorder(calls));
    EXPECT_TRUE(r.files.empty());
    EXPECT_EQ(r.unknown, 0u);
    EXPECT_EQ(r.errors, 0u);
    EXPECT_EQ(calls, (Calls{{0, 0}}));
}

TEST(IdentifyFolder, CountsKnownAndUnknownAndReportsEverySixtyFourFiles) {
    test::TempDir dir;
    for (int i = 0; i < 130; ++i)
        dir.write("f" + std::to_string(i), i % 10 == 0 ? std::string(80, 'q') : test::png_bytes());
    Calls calls;
    const SortReport r = identified(dir.path(), recorder(calls));
    EXPECT_EQ(r.files.size(), 117u);
    EXPECT_EQ(r.unknown, 13u);
    EXPECT_EQ(r.errors, 0u);
    // There is one call after the first file, then one every 64 files (65 and 129), and a last one
    // with the full count.
    EXPECT_EQ(calls, (Calls{{1, 130}, {65, 130}, {129, 130}, {130, 130}}));
}

// No count of the whole after a stop: the bar stays where the stop left it.
TEST(IdentifyFolder, StopKeepsWhatWasFoundAndTheCountWhereItStopped) {
    test::TempDir dir;
    for (int i = 0; i < 130; ++i) dir.write("f" + std::to_string(i), test::png_bytes());
    Calls calls;
    // The callback refuses on its first call, made after one file. The walk stops there with that
    // file kept and makes no closing call.
    const SortReport r = identified(dir.path(), recorder(calls, false));
    EXPECT_EQ(r.files.size(), 1u);
    EXPECT_EQ(calls, (Calls{{1, 130}}));
}

TEST(IdentifyFolder, RelativePathsUseSlashesBelowTheRoot) {
    test::TempDir dir;
    dir.write("root/a/b/IMG_1", test::png_bytes());
    dir.write("root/top.png", test::png_bytes());
    dir.write("root/a/back\\slash", test::png_bytes());  // a plain name character here
    // The root with and without a trailing slash must give the same relative names, none of them
    // starting with a slash.
    for (const std::string& root : {(dir / "root").string(), (dir / "root").string() + "/"}) {
        SortReport r = identified(root);
        std::vector<std::string> rels;
        for (const auto& f : r.files) {
            rels.push_back(f.rel);
            EXPECT_EQ(f.path, std::filesystem::path(root) / f.rel);
        }
        std::sort(rels.begin(), rels.end());
        EXPECT_EQ(rels, (std::vector<std::string>{"a/b/IMG_1", "a/back\\slash", "top.png"})) << root;
    }
}

TEST(IdentifyFolder, LinksInTheTreeAreNeitherFollowedNorCounted) {
    test::TempDir dir;
    const auto real = dir.write("root/real", test::png_bytes());
    std::filesystem::create_symlink(real, dir / "root" / "link");
    // This link points back at root and would loop forever if it were followed.
    std::filesystem::create_directory_symlink(dir / "root", dir / "root" / "loop");
    const SortReport r = identified(dir / "root");
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].rel, "real");
    // The link to the file is not counted as unknown either.
    EXPECT_EQ(r.unknown, 0u);
}

TEST(IdentifyFolder, FilesThatCannotBeExaminedAreCountedAsErrors) {
    test::TempDir dir;
    dir.write("root/fine", test::png_bytes());
    // A folder that can be listed, holding a file whose full path is too long to
    // open. The folder's path is PATH_MAX - 100 bytes long whatever the
    // temporary folder's length: short enough to open, too long for a 250-byte
    // name under it.
    const std::size_t want = PATH_MAX - 100;
    std::filesystem::path deep = dir / "root";
    ASSERT_LT(deep.native().size() + 2, want) << "the temporary folder's path is too long for this test";
    while (want - deep.native().size() > 252) deep /= std::string(250, 'd');
    deep /= std::string(want - deep.native().size() - 1, 'd');  // 1 to 251 bytes
    ASSERT_EQ(deep.native().size(), want);
    std::filesystem::create_directories(deep);
    const int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string long_name(250, 'f');
    // Created relative to the open folder, because its full path, want + 251 bytes, is longer than
    // PATH_MAX.
    const int file = ::openat(fd, long_name.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    // PNG content, so the file would be recognised if it could be opened.
    ASSERT_EQ(::write(file, test::png_bytes().data(), 100), 100);
    ::close(file);

    const SortReport r = identified(dir / "root");
    ::unlinkat(fd, long_name.c_str(), 0);
    ::close(fd);
    // The file that cannot be opened counts as an error rather than as unknown, and the walk still
    // reaches the other file.
    EXPECT_EQ(r.errors, 1u);
    EXPECT_EQ(r.unknown, 0u);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].rel, "fine");
}

}  // namespace
}  // namespace mlr
