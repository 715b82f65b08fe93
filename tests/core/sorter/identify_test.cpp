/*
 * Tests identify_file, which recognises one file by its content and proposes a name with the
 * matching extension, and proposed_name, which applies the naming rule on its own. A recognised
 * file gives a SortedFile with extension, new name, size, label and category. An unrecognised or
 * special file gives an ok result with no value, and only a path that cannot be reached is an
 * error. The table cases build contents with bytes_with or png_bytes to probe magic lengths, magic
 * offsets and least sizes.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/sorter/sorter.hpp"
#include "support/corpus.hpp"
#include "support/sort_files.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

using test::bytes_with;
using test::png_bytes;

struct IdentifyCase {
    const char* what;
    std::string name;
    std::string bytes;
    const char* ext;       // nullptr: not recognised
    const char* new_name;  // when recognised
};

std::vector<IdentifyCase> identify_cases() {
    // The lengths are given because the literals hold zero bytes that would otherwise end the
    // string.
    const std::string cr2("II*\x00\x10\x00\x00\x00" "CR", 10);
    const std::string tiff_le("II*\x00\x08\x00\x00\x00", 8);
    // An icon of one 1×1 monochrome bitmap: the directory and its one entry
    // (22 bytes), the bitmap's header (40) and its two rows of pixels and mask.
    const std::string ico(
        "\x00\x00\x01\x00\x01\x00"
        "\x01\x01\x02\x00\x01\x00\x01\x00\x2A\x00\x00\x00\x16\x00\x00\x00"
        "\x28\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x01\x00\x01\x00",
        38);
    // For iso the magic sits at 32 769, so 32 774 bytes end exactly on it and 32 773 cut it by one
    // byte. A match also needs a least length: 16 bytes for bplist, 64 for ico and png.
    return {
        {"no extension gets one", "IMG_0001", png_bytes(), "png", "IMG_0001.png"},
        {"right extension in other case is kept", "photo.PNG", png_bytes(), "png", "photo.PNG"},
        {"wrong extension stays in front", "photo.tmp", png_bytes(), "png", "photo.tmp.png"},
        {"a longer extension is not the same", "photo.pngx", png_bytes(), "png", "photo.pngx.png"},
        {"hidden-style name equal to the extension, written without its dot", ".png", png_bytes(), "png", "png"},
        {"invalid UTF-8 in the name", "a\xff", png_bytes(), "png", "a\xEF\xBF\xBD.png"},
        {"cr2 wins over tiff_le: longer magic first", "raw", bytes_with(cr2, 200), "cr2", "raw.cr2"},
        {"plain little-endian TIFF", "scan", bytes_with(tiff_le, 200), "tif", "scan.tif"},
        {"iso at the smallest length that holds its magic", "disc", bytes_with("CD001", 32'774, 32'769), "iso",
         "disc.iso"},
        {"iso one byte short", "disc", bytes_with("CD001", 32'773, 32'769), nullptr, nullptr},
        {"iso magic past the searched head", "disc", bytes_with("CD001", 40'000, 36'864), nullptr, nullptr},
        {"bplist of 20 bytes reaches min(16, 64)", "prefs", bytes_with("bplist0", 20), "plist", "prefs.plist"},
        {"bplist of 15 bytes is too short", "prefs", bytes_with("bplist0", 15), nullptr, nullptr},
        {"ico of 40 bytes is below min(64, 64)", "icon", bytes_with(ico, 40), nullptr, nullptr},
        {"ico of 64 bytes", "icon", bytes_with(ico, 64), "ico", "icon.ico"},
        {"xml, which the deep scan skips", "feed", bytes_with("<?xml version=\"1.0\"?>", 40), "xml", "feed.xml"},
        {"tar magic at 257", "backup", bytes_with("ustar", 1024, 257), "tar", "backup.tar"},
        {"png one byte below 64", "small", png_bytes(63), nullptr, nullptr},
        {"nothing known", "noise", std::string(5000, '\x01'), nullptr, nullptr},
        {"empty file", "empty", "", nullptr, nullptr},
    };
}

TEST(IdentifyFile, RecognisesByContentAndProposesNames) {
    test::TempDir dir;
    for (const auto& c : identify_cases()) {
        SCOPED_TRACE(c.what);
        const auto path = dir.write(c.name, c.bytes);
        auto r = identify_file(path);
        ASSERT_TRUE(r.ok()) << r.error().message;
        if (!c.ext) {
            EXPECT_FALSE(r->has_value());
            continue;
        }
        ASSERT_TRUE(r->has_value());
        const SortedFile& f = **r;
        EXPECT_EQ(f.ext, c.ext);
        EXPECT_EQ(f.new_name, c.new_name);
        // size is the full length of the file.
        EXPECT_EQ(f.size, c.bytes.size());
        EXPECT_EQ(f.path, path);
        // A file identified on its own has no root, so its relative path is empty.
        EXPECT_EQ(f.rel, "");
        std::filesystem::remove(path);
    }
}

TEST(IdentifyFile, RealJpegNamesFollowTheExtensionRule) {
    const auto jpegs = test::corpus_with_key("jpeg");
    ASSERT_FALSE(jpegs.empty()) << "the committed corpus holds no JPEG";
    test::TempDir dir;
    const struct {
        const char* name;
        const char* want;
    } cases[] = {{"IMG_0001", "IMG_0001.jpg"}, {"photo.JPG", "photo.JPG"}, {"photo.tmp", "photo.tmp.jpg"}};
    for (const auto& c : cases) {
        std::filesystem::copy_file(jpegs[0].path, dir / c.name);
        auto r = identify_file(dir / c.name);
        ASSERT_TRUE(r.ok() && r->has_value()) << c.name;
        EXPECT_EQ((*r)->new_name, c.want);
        EXPECT_EQ((*r)->label, "Image JPEG");
        EXPECT_EQ((*r)->category, Category::Image);
    }
}

TEST(IdentifyFile, GivesTheRowsLabelAndCategory) {
    test::TempDir dir;
    auto r = identify_file(dir.write("x", bytes_with("bplist00", 30)));
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ((*r)->label, "Liste de propriétés Apple");
    EXPECT_EQ((*r)->category, Category::Document);
}

TEST(IdentifyFile, SpecialFilesAreUnknownAndNeverBlock) {
    test::TempDir dir;
    // Opening a FIFO for reading blocks until a writer appears, so the test would hang if
    // identify_file opened it.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "folder");
    for (const char* name : {"pipe", "folder"}) {
        auto r = identify_file(dir / name);
        ASSERT_TRUE(r.ok()) << name;
        // Neither is an error; each is simply not recognised.
        EXPECT_FALSE(r->has_value()) << name;
    }
}

TEST(IdentifyFile, MissingFileIsAnError) {
    test::TempDir dir;
    auto r = identify_file(dir / "gone");
    ASSERT_FALSE(r.ok());
    // Unlike unknown content, a path that cannot be reached is an error.
    EXPECT_EQ(r.error().kind, ErrorKind::NotFound);
}

TEST(IdentifyFile, FollowsALinkGivenDirectly) {
    test::TempDir dir;
    const auto target = dir.write("real", png_bytes());
    std::filesystem::create_symlink(target, dir / "link");
    auto r = identify_file(dir / "link");
    ASSERT_TRUE(r.ok() && r->has_value());
    // The proposed name comes from the link's own name, while the content is read through to its
    // target.
    EXPECT_EQ((*r)->new_name, "link.png");
}

TEST(ProposedName, ComparesTheLastExtensionOnly) {
    struct Case {
        const char* name;
        const char* ext;
        const char* want;
    } cases[] = {
        {"a.tar.gz", "gz", "a.tar.gz"},   {"a.GZ", "gz", "a.GZ"},        {"gz", "gz", "gz"},
        {"a.", "gz", "a..gz"},            {"a.jpeg", "jpg", "a.jpeg.jpg"}, {"docx", "zip", "docx.zip"},
        // What the copy writes: the name made a safe component, spaces inside kept.
        {"Données : rapport.pdf", "jpg", "Données _ rapport.pdf.jpg"},
        {"<img src=x onerror=alert(1)>", "jpg", "_img src=x onerror=alert(1)_.jpg"},
        {"a  b   c.JPG", "jpg", "a  b   c.JPG"},
        {"..\\x?.jpg", "jpg", "_x_.jpg"},
    };
    // Only the last extension is compared, ignoring case. "a.tar.gz" keeps its name, "a.jpeg" is
    // not taken as jpg and gets ".jpg" added, and "a." becomes "a..gz". Unsafe characters become
    // "_", leading dots are dropped, and spaces inside the name stay.
    for (const auto& c : cases) EXPECT_EQ(proposed_name(c.name, c.ext), c.want) << c.name;
}

}  // namespace
}  // namespace mlr
