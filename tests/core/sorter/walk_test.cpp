/*
 * Tests the recursive file walk used by the sorter. Each test builds a tree in a temporary folder,
 * and `walk` collects what `walk_files` lists into a fresh vector. The cases cover the depth cap,
 * symbolic links that are never followed or listed, depth-first order with paths built on the root
 * as written, an empty result for a missing or non-folder root, and folders on another mounted
 * file system, which are skipped.
 */
#include <sys/mount.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/sorter/sorter.hpp"
#include "support/sort_files.hpp"
#include "support/temp_dir.hpp"
#include "support/requirement.hpp"

namespace mlr {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> walk(const fs::path& root) {
    std::vector<fs::path> out;
    walk_files(root, out, 0);
    return out;
}

TEST(WalkFiles, StopsBelowFortyEightFolderLevels) {
    test::TempDir dir;
    fs::path p = dir.path();
    // Levels 0 to 60 put files f0 to f60 one folder deeper each time. Only f0 to f48 (49 files)
    // come back, so the root counts as level 0.
    for (int level = 0; level <= 60; ++level) {
        std::ofstream(p / ("f" + std::to_string(level))) << "x";
        p /= "d";
        fs::create_directory(p);
    }
    const auto files = walk(dir.path());
    ASSERT_EQ(files.size(), 49u);  // levels 0 to 48
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.filename().string());
    EXPECT_NE(std::find(names.begin(), names.end(), "f48"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "f49"), names.end());
}

TEST(WalkFiles, NeverFollowsOrListsLinks) {
    test::TempDir dir;
    const auto real = dir.write("sub/real", "x");
    dir.write("outside/secret", "x");
    // If this link were followed, the walk would come back to the root and list the tree again
    // until the depth cap stopped it.
    fs::create_directory_symlink(dir.path(), dir / "sub" / "loop");  // back to the root: a cycle
    fs::create_directory_symlink(dir / "outside", dir / "sub" / "elsewhere");
    fs::create_symlink(real, dir / "sub" / "file-link");
    fs::create_symlink(dir / "nothing", dir / "sub" / "dangling");

    const auto files = walk(dir / "sub");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], dir / "sub" / "real");
}

TEST(WalkFiles, IsDepthFirstAndJoinsTheRootAsGiven) {
    test::TempDir dir;
    for (const char* n : {"a1", "a2", "a3"}) dir.write(std::string("tree/") + n, "x");
    for (const char* n : {"b1", "b2", "b3"}) dir.write(std::string("tree/sub/") + n, "x");
    dir.write("tree/sub/deeper/c1", "x");

    const auto files = walk(dir.path().string() + "/tree/");
    ASSERT_EQ(files.size(), 7u);
    // The sub-folder's files come as one run, wherever the listing puts the folder.
    std::vector<std::size_t> in_sub;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].string().rfind(dir.path().string() + "/tree/", 0), 0u) << files[i];
        // Four files lie under sub: b1, b2, b3 and deeper/c1.
        if (files[i].string().find("/sub/") != std::string::npos) in_sub.push_back(i);
    }
    ASSERT_EQ(in_sub.size(), 4u);
    // A gap of 3 between the first and last of four indices means the four files are adjacent. A
    // depth-first walk finishes the sub-folder before it returns to its siblings.
    EXPECT_EQ(in_sub.back() - in_sub.front(), 3u);
}

TEST(WalkFiles, UnreadableRootGivesNothing) {
    test::TempDir dir;
    EXPECT_TRUE(walk(dir / "missing").empty());
    dir.write("plain", "x");
    EXPECT_TRUE(walk(dir / "plain").empty());
}

TEST(WalkFiles, SkipsFoldersOfAnotherMountedFileSystem) {
    test::TempDir dir;
    dir.write("tree/mine", "x");
    fs::create_directory(dir / "tree" / "mnt");
    // Mounting needs privileges, so the test is marked as a missing requirement when the mount
    // fails.
    if (::mount("none", (dir / "tree" / "mnt").c_str(), "tmpfs", 0, "size=64k") != 0)
        MLR_MISSING_REQUIREMENT("cannot mount here");
    std::ofstream(dir / "tree" / "mnt" / "theirs") << "x";
    const auto files = walk(dir / "tree");
    ::umount((dir / "tree" / "mnt").c_str());
    // The unmount comes before any assertion, because a failed ASSERT returns at once and would
    // leave the tmpfs mounted inside the temporary folder.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "mine");
}

}  // namespace
}  // namespace mlr
