#include "core/output_file.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace mlr {
namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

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

}  // namespace
}  // namespace mlr
