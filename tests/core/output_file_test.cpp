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

TEST(CreateUnique, NeverOverwritesAndNumbersTakenNames) {
    test::TempDir dir;
    dir.write("photo.jpg", "old");
    std::filesystem::create_directory(dir / "photo (1).jpg");
    // A dangling link is taken too: nothing is ever written through it.
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "photo (2).jpg").c_str()), 0);

    auto f = create_unique(dir.path(), "photo.jpg");
    ASSERT_TRUE(f.ok()) << f.error().message;
    EXPECT_EQ(f->path().filename(), "photo (3).jpg");
    const std::string data = "new bytes";
    ASSERT_TRUE(f->write_all({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}).ok());
    ASSERT_TRUE(f->close().ok());

    EXPECT_EQ(slurp(dir / "photo.jpg"), "old");
    EXPECT_EQ(slurp(dir / "photo (3).jpg"), "new bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(CreateUnique, FitsLongNamesBeforeNumbering) {
    test::TempDir dir;
    const std::string name = std::string(400, 'n') + ".txt";
    auto a = create_unique(dir.path(), name);
    ASSERT_TRUE(a.ok()) << a.error().message;
    auto b = create_unique(dir.path(), name);
    ASSERT_TRUE(b.ok()) << b.error().message;
    EXPECT_NE(a->path(), b->path());
    EXPECT_TRUE(b->path().filename().string().ends_with(" (1).txt"));
    EXPECT_LE(b->path().filename().string().size(), 255u);
}

TEST(CreateUnique, MissingFolderIsAnError) {
    test::TempDir dir;
    auto f = create_unique(dir / "absent", "x.bin");
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().kind, ErrorKind::NotFound);
}

}  // namespace
}  // namespace mlr
