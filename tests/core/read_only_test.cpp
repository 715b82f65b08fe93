// The medium under analysis is only ever read: a deep scan and the recovery
// of what it found, an undelete scan, the reading of a found file's data (what
// a preview shows), and restoring every found file leave the image's bytes and
// modification time as they were, hold it only through read-only descriptors,
// and put nothing beside it. Run on an image file whose permissions forbid
// writing and on a read-only loop device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/carver/deep_scan.hpp"
#include "core/carver/recover.hpp"
#include "core/fs/restore.hpp"
#include "core/fs/volumes.hpp"
#include "core/source.hpp"
#include "support/bad_sector_device.hpp"
#include "support/corpus.hpp"
#include "support/fs_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/requirement.hpp"

namespace mlr {
namespace {

namespace fs = std::filesystem;

struct Snapshot {
    std::string sha256;
    timespec mtime{};
    std::set<fs::path> beside;  // what the image's folder holds
};

Snapshot snapshot(const fs::path& image) {
    Snapshot s;
    s.sha256 = test::sha256_hex(test::read_bytes(image));
    struct stat st {};
    EXPECT_EQ(::stat(image.c_str(), &st), 0);
    s.mtime = st.st_mtim;
    for (const auto& e : fs::directory_iterator(image.parent_path())) s.beside.insert(e.path());
    return s;
}

void expect_unchanged(const Snapshot& before, const fs::path& image) {
    const Snapshot after = snapshot(image);
    EXPECT_EQ(after.sha256, before.sha256) << "the image's bytes changed";
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec) << "the image's modification time changed";
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec) << "the image's modification time changed";
    EXPECT_EQ(after.beside, before.beside) << "something was created beside the image";
}

// Every descriptor of this process open on `target` was opened for reading only.
// Root may open a file whatever its permissions say: this is what proves the
// program never asked for more. Gives how many such descriptors were found.
int expect_read_only_descriptors(const fs::path& target) {
    int found = 0;
    const fs::path wanted = fs::canonical(target);
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path points_to = fs::read_symlink(e.path(), ec);
        if (ec || points_to != wanted) continue;
        std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
        std::string key;
        std::string value;
        while (info >> key >> value) {
            if (key != "flags:") continue;
            const long flags = std::strtol(value.c_str(), nullptr, 8);
            EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << "descriptor " << e.path().filename() << " can write";
            ++found;
        }
    }
    return found;
}

// One file-system fixture holding deleted files, followed by a real JPEG.
std::vector<std::uint8_t> medium_bytes(const std::string& image) {
    auto bytes = test::load_fs_image(image);
    const auto jpeg = test::read_bytes(fs::path(MLR_FIXTURES) / "corpus/images/progressive.jpg");
    EXPECT_FALSE(bytes.empty());
    EXPECT_FALSE(jpeg.empty());
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    return bytes;
}

// What a user does with the medium: a deep scan and the recovery of its hits,
// the undelete scan, a look at each found file, and restoring them all.
void analyse(ReadAt& medium, const fs::path& held, const fs::path& out, std::size_t volumes_expected) {
    const auto scanned = deep_scan(medium, ScanOptions{});
    ASSERT_FALSE(scanned.stopped_by) << scanned.stopped_by->message;
    EXPECT_FALSE(scanned.hits.empty()) << "the JPEG at the end is not found";
    const auto carved = recover_hits(medium, scanned.hits, out / "carved", false, {});
    ASSERT_TRUE(carved.ok()) << carved.error().message;
    EXPECT_FALSE(carved->files.empty());

    const auto volumes = scan_volumes(medium);
    ASSERT_TRUE(volumes.ok()) << volumes.error().message;
    std::size_t found = 0;
    for (const auto& volume : *volumes) {
        for (const auto& file : volume.files) {
            ++found;
            const auto head = read_file_data(medium, file, 4096);
            ASSERT_TRUE(head.ok()) << head.error().message;
            const auto restored = restore_file(medium, file, out / "undeleted");
            ASSERT_TRUE(restored.ok()) << restored.error().message;
        }
    }
    EXPECT_EQ(volumes->size(), volumes_expected);
    EXPECT_GT(found, 0u);
    EXPECT_GT(expect_read_only_descriptors(held), 0) << "the medium is not held open";
}

struct Medium {
    const char* image;  // under tests/fixtures/fs/
    std::size_t volumes;
};

// A primary and two logical FAT volumes behind an MBR, an exFAT and an NTFS volume.
const Medium kMedia[] = {{"mbr", 3}, {"exfat/plain", 1}, {"ntfs/ntfs512", 1}};

class ReadOnlyMedium : public ::testing::TestWithParam<Medium> {
protected:
    void SetUp() override {
        const auto bytes = medium_bytes(GetParam().image);
        image_ = dir_.write("disque.img", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        fs::permissions(image_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        // A modification time in the past, so that any write would show even within the same second.
        const timespec times[2] = {{1'600'000'000, 123'456'789}, {1'600'000'000, 123'456'789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, image_.c_str(), times, 0), 0);
        before_ = snapshot(image_);
    }

    test::TempDir dir_;
    test::TempDir out_;
    fs::path image_;
    Snapshot before_;
};

TEST_P(ReadOnlyMedium, ImageFileWithoutWritePermission) {
    {
        auto source = Source::open(image_.string());
        ASSERT_TRUE(source.ok()) << source.error().message;
        analyse(*source, image_, out_.path(), GetParam().volumes);
    }
    EXPECT_FALSE(fs::is_empty(out_.path()));
    expect_unchanged(before_, image_);
}

TEST_P(ReadOnlyMedium, ReadOnlyLoopDevice) {
    test::LoopDevice loop(image_);  // read-only: the kernel itself refuses every write
    if (loop.path().empty()) MLR_MISSING_REQUIREMENT(loop.why());
    {
        auto source = Source::open(loop.path());
        ASSERT_TRUE(source.ok()) << source.error().message;
        analyse(*source, loop.path(), out_.path(), GetParam().volumes);
    }
    EXPECT_FALSE(fs::is_empty(out_.path()));
    expect_unchanged(before_, image_);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReadOnlyMedium, ::testing::ValuesIn(kMedia), [](const auto& info) {
    std::string name = info.param.image;
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
});

}  // namespace
}  // namespace mlr
