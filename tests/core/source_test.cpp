/*
 * Tests Source, a read-only handle over an image file or a block device. The tests cover which
 * paths it opens and the errors it gives, its size and sector size, reads of any byte range
 * through `read_at`, wrapping an already open descriptor with `from_fd`, and `parallel_reader`.
 * Image files report 512-byte sectors. Loop devices, available only as root, check a real device's
 * size and sector size at 512 and 4096.
 */
#include "core/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/requirement.hpp"

namespace mlr {
namespace {

// Byte i is (i*7 + i/256) & 0xFF. The i/256 term shifts the pattern every 256 bytes, so byte 1 is
// 7 but byte 257 is 8, and a read from a misplaced offset shows up.
std::string pattern_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

// `expect` is the count `read_at` must return: min(len, file_size - offset), or 0 once offset
// reaches the size. For example, 1000 - 600 gives 400 of the 600 asked.
struct ReadCase {
    const char* what;
    std::size_t file_size;
    std::uint64_t offset;
    std::size_t len;
    std::uint64_t expect;
};

TEST(SourceImage, ReadsAnyRangeAndStopsAtTheEnd) {
    const ReadCase cases[] = {
        {"inside one sector", 4096, 1000, 100, 100},
        {"across sectors", 4096, 500, 1000, 1000},
        {"last byte", 1000, 999, 10, 1},
        {"past a length that is not a multiple of 512", 1000, 600, 600, 400},
        {"aligned whole sectors", 4096, 1024, 2048, 2048},
        {"aligned, cut by the end", 1000, 512, 4096, 488},
        {"at the end", 1000, 1000, 10, 0},
        {"beyond the end", 1000, 5000, 10, 0},
        {"empty buffer", 1000, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string content = pattern_bytes(c.file_size);
        auto src = Source::open(dir.write("disk.img", content).string());
        ASSERT_TRUE(src.ok());
        EXPECT_EQ(src->size(), c.file_size);
        EXPECT_EQ(src->sector_size(), 512u);
        // The buffer is prefilled with 0xEE so that any byte written past the returned count is
        // caught.
        std::vector<std::uint8_t> out(c.len, 0xEE);
        auto got = src->read_at(c.offset, out);
        ASSERT_TRUE(got.ok());
        ASSERT_EQ(*got, c.expect);
        for (std::uint64_t i = 0; i < *got; ++i)
            ASSERT_EQ(out[i], static_cast<std::uint8_t>(content[c.offset + i])) << "byte " << i;
        for (std::size_t i = *got; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "untouched byte " << i;
    }
}

TEST(SourceImage, RepeatedReadsReuseTheSourceCorrectly) {
    test::TempDir dir;
    const std::string content = pattern_bytes(1 << 20);
    auto src = Source::open(dir.write("disk.img", content).string());
    ASSERT_TRUE(src.ok());
    // A large read grows the bounce buffer; smaller unaligned reads after it must still be exact.
    std::vector<std::uint8_t> big(300000);
    // Offset 3 and end 300003 both fall inside sectors, so both ends of this read are unaligned.
    ASSERT_EQ(*src->read_at(3, big), big.size());
    std::array<std::uint8_t, 17> small{};
    // 777777 is 49 bytes into its 512-byte sector.
    ASSERT_EQ(*src->read_at(777777, small), small.size());
    EXPECT_EQ(std::string(small.begin(), small.end()), content.substr(777777, 17));
    // `big` is compared only after the second read, so the check also shows that the later read
    // left the earlier result alone.
    EXPECT_EQ(std::string(big.begin(), big.end()), content.substr(3, big.size()));
}

TEST(SourceOpen, RefusesWhatIsNotAnImage) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    for (const char* name : {"fifo", "folder"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        auto src = Source::open(path);  // must not block on the FIFO
        ASSERT_FALSE(src.ok());
        EXPECT_EQ(src.error().kind, ErrorKind::InvalidInput);
        EXPECT_EQ(src.error().message, "ni un fichier image ni un périphérique");
    }
}

TEST(SourceOpen, MissingFileGivesTheSystemError) {
    test::TempDir dir;
    auto src = Source::open((dir / "nope.img").string());
    ASSERT_FALSE(src.ok());
    EXPECT_EQ(src.error().kind, ErrorKind::NotFound);
    // The error carries the system's errno as its code.
    EXPECT_EQ(src.error().code, ENOENT);
}

TEST(SourceOpen, DevicePathsGoToTheDeviceOpener) {
    // A Windows device path does not exist here: the device opener's system error.
    auto win = Source::open("\\\\.\\PhysicalDrive77");
    ASSERT_FALSE(win.ok());
    EXPECT_EQ(win.error().code, ENOENT);

    // A regular file reached through a /dev/ path has no device size.
    if (!std::filesystem::is_directory("/dev/shm")) MLR_MISSING_REQUIREMENT("no /dev/shm here");
    // The process id in the name keeps concurrent runs from colliding in the shared /dev/shm.
    const std::string path = "/dev/shm/mlr-source-test-" + std::to_string(::getpid());
    { std::FILE* f = std::fopen(path.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fputs("data", f); std::fclose(f); }
    auto src = Source::open(path);
    // The file is removed before the assertions, so a failed ASSERT leaves nothing behind.
    std::remove(path.c_str());
    ASSERT_FALSE(src.ok());
    EXPECT_EQ(src.error().kind, ErrorKind::Other);
    EXPECT_EQ(src.error().message, "taille du périphérique introuvable");
}

TEST(SourceOpen, ReadOnlyImageOpensAndFromFdWorks) {
    test::TempDir dir;
    const auto path = dir.write("ro.img", "hello world");
    // With owner read permission only, opening must not need write access.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    auto src = Source::open(path.string());
    ASSERT_TRUE(src.ok());

    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto own = Source::from_fd(fd);
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own->size(), 11u);
    std::array<std::uint8_t, 5> out{};
    // Offset 6 of "hello world" gives "world", five bytes that end exactly at the size of 11.
    ASSERT_EQ(*own->read_at(6, out), 5u);
    EXPECT_EQ(std::string(out.begin(), out.end()), "world");
}

// Attaches an image to a loop device for the life of the object, when the machine allows it.
class LoopDevice {
public:
    // Attaching is tried only as root; otherwise `dev_` stays empty, which callers treat as a
    // missing requirement. `losetup --show` prints the device path on one line, and its trailing
    // newline and spaces are stripped.
    LoopDevice(const std::filesystem::path& image, int sector_size) {
        if (::geteuid() != 0) return;
        const std::string cmd = "losetup --find --show --read-only --sector-size " + std::to_string(sector_size) +
                                " '" + image.string() + "' 2>/dev/null";
        // The pclose deleter closes the pipe on each early return.
        std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
        if (!p) return;
        char line[256] = {};
        if (std::fgets(line, sizeof line, p.get()) == nullptr) return;
        dev_ = line;
        while (!dev_.empty() && (dev_.back() == '\n' || dev_.back() == ' ')) dev_.pop_back();
    }
    // The device is detached only when one was attached.
    ~LoopDevice() {
        if (!dev_.empty()) std::system(("losetup -d " + dev_ + " 2>/dev/null").c_str());
    }
    const std::string& path() const { return dev_; }

private:
    std::string dev_;
};

TEST(SourceDevice, LoopDeviceGivesItsSizeSectorSizeAndBytes) {
    test::TempDir dir;
    const std::string content = pattern_bytes(1 << 20);
    const auto image = dir.write("loop.img", content);
    for (int sector : {512, 4096}) {
        SCOPED_TRACE(sector);
        LoopDevice loop(image, sector);
        if (loop.path().empty()) MLR_MISSING_REQUIREMENT("no loop device here (needs root and losetup)");
        auto src = Source::open(loop.path());
        ASSERT_TRUE(src.ok()) << src.error().message;
        EXPECT_EQ(src->size(), content.size());
        EXPECT_EQ(src->sector_size(), static_cast<std::uint32_t>(sector));
        std::vector<std::uint8_t> out(5000);
        // 4097 is one byte past a boundary for both sector sizes, and the 5000 bytes cross several
        // sectors.
        ASSERT_EQ(*src->read_at(4097, out), out.size());
        EXPECT_EQ(std::string(out.begin(), out.end()), content.substr(4097, 5000));
        // A descriptor handed over by another (the disk service) tells the same.
        auto handed = Source::from_fd(::open(loop.path().c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(handed.ok()) << handed.error().message;
        EXPECT_EQ(handed->size(), content.size());
        EXPECT_EQ(handed->sector_size(), static_cast<std::uint32_t>(sector));
        std::ranges::fill(out, 0);
        ASSERT_EQ(*handed->read_at(4097, out), out.size());
        EXPECT_EQ(std::string(out.begin(), out.end()), content.substr(4097, 5000));
        // A reader per thread only where the device says it does not seek.
        std::ifstream flag("/sys/block/" + loop.path().substr(loop.path().rfind('/') + 1) + "/queue/rotational");
        char rotational = '1';
        flag >> rotational;
        auto other = src->parallel_reader();
        EXPECT_EQ(other != nullptr, rotational == '0');
        if (other) {
            std::ranges::fill(out, 0);
            ASSERT_EQ(*other->read_at(4097, out), out.size());
            EXPECT_EQ(std::string(out.begin(), out.end()), content.substr(4097, 5000));
        }
    }
}

TEST(SourceParallel, AnImageGivesAReaderPerThreadThatOutlivesIt) {
    test::TempDir dir;
    const std::string content = pattern_bytes(1 << 16);
    auto src = Source::open(dir.write("par.img", content).string());
    ASSERT_TRUE(src.ok());
    auto other = src->parallel_reader();
    ASSERT_NE(other, nullptr);
    { Source gone = std::move(*src); }
    // The source was moved into `gone` and destroyed at the closing brace, so the reader must keep
    // answering without it.
    EXPECT_EQ(other->size(), content.size());
    EXPECT_EQ(other->sector_size(), 512u);
    std::vector<std::uint8_t> out(3000);
    ASSERT_EQ(*other->read_at(1001, out), out.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), content.substr(1001, 3000));
}

}  // namespace
}  // namespace mlr
