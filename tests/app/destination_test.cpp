// Where a recovery may write: never inside the analysed source (path rule,
// links and folders not yet made included), never on the disk being analysed
// (through a real loop device where the machine lets us make one).
#include "app/destination.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace mlr::app {
namespace {

namespace fs = std::filesystem;
using mlr::test::TempDir;

std::string refused(const std::string& source) {
    return "La destination se trouve sur le support analysé (" + source +
           "). Choisissez un autre disque, sinon vous écraserez les données à récupérer.";
}

TEST(CheckDestination, PathRule) {
    TempDir tmp;
    const std::string src = (tmp / "photos").string();
    fs::create_directories(tmp / "photos/out");
    fs::create_directories(tmp / "ailleurs");
    fs::create_directory_symlink(tmp / "photos", tmp / "lien");
    { std::ofstream(tmp / "disque.img") << "image"; }
    const std::string image = (tmp / "disque.img").string();

    struct Case {
        const char* what;
        std::string source, destination;
        std::optional<std::string> answer;
        bool exists_after;
    };
    const Case cases[] = {
        {"blank", src, "   ", "Choisissez un dossier de destination.", false},
        {"empty", src, "", "Choisissez un dossier de destination.", false},
        {"the source itself", src, src, refused(src), true},
        {"inside, existing", src, src + "/out", refused(src), true},
        {"inside, not yet made", src, src + "/nouveau/sous", refused(src), false},
        {"inside through dot-dot", src, (tmp / "ailleurs/../photos/out2").string(), refused(src), false},
        {"inside through a link", src, (tmp / "lien/out3").string(), refused(src), false},
        {"source written with a trailing slash", src + "/", src + "/out", refused(src + "/"), true},
        {"a sibling whose name extends the source's", src, src + "2", std::nullopt, true},
        {"a new folder elsewhere", src, (tmp / "ailleurs/a/b").string(), std::nullopt, true},
        {"beside an analysed image", image, (tmp / "ailleurs/c").string(), std::nullopt, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_destination(c.source, c.destination), c.answer) << c.what;
        std::error_code ec;
        if (!c.destination.empty() && c.destination != "   ") {
            EXPECT_EQ(fs::is_directory(c.destination, ec), c.exists_after) << c.what;
        }
    }
}

TEST(CheckDestination, AFolderThatCannotBeMadeIsUnusable) {
    TempDir tmp;
    { std::ofstream(tmp / "fichier") << "x"; }
    for (const auto& dest : {tmp / "fichier", tmp / "fichier/sous"}) {
        const auto answer = check_destination((tmp / "source").string(), dest.string());
        ASSERT_TRUE(answer) << dest;
        EXPECT_EQ(answer->rfind("Destination inutilisable : ", 0), 0u) << *answer;
        // the system's text follows, in French like the sentence around it
        const std::string why = answer->substr(std::string("Destination inutilisable : ").size());
        EXPECT_TRUE(why == "N'est pas un dossier" || why == "Le fichier existe déjà") << *answer;
    }
    EXPECT_TRUE(fs::is_regular_file(tmp / "fichier"));
}

// ---- the same physical disk, on a real loop device ----

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 256> buf{};
        while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
        if (::pclose(p) != 0) return {};
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The kernel's view of block devices as /sys shows it: a disk with two
// partitions, an NVMe disk, and a mapped device (LVM) over one partition of
// each disk.
class FakeSys {
public:
    explicit FakeSys(const fs::path& root) : root_(root) {
        node("devices/pci/block/sda", "8:0");
        node("devices/pci/block/sda/sda1", "8:1", true);
        node("devices/pci/block/sda/sda2", "8:2", true);
        node("devices/pci/nvme/nvme0n1", "259:0");
        node("devices/pci/nvme/nvme0n1/nvme0n1p1", "259:1", true);
        node("devices/virtual/block/dm-0", "254:0");
        fs::create_directories(root_ / "devices/virtual/block/dm-0/slaves");
        fs::create_directory_symlink(root_ / "devices/pci/block/sda/sda2", root_ / "devices/virtual/block/dm-0/slaves/sda2");
        fs::create_directory_symlink(root_ / "devices/pci/nvme/nvme0n1/nvme0n1p1",
                                     root_ / "devices/virtual/block/dm-0/slaves/nvme0n1p1");
    }

private:
    void node(const std::string& dir, const std::string& number, bool partition = false) {
        fs::create_directories(root_ / dir);
        if (partition) std::ofstream(root_ / dir / "partition") << "1\n";
        fs::create_directories(root_ / "dev/block");
        fs::create_directory_symlink(root_ / dir, root_ / "dev/block" / number);
    }
    fs::path root_;
};

TEST(DisksUnder, FollowsPartitionsAndMappedDevicesToTheirDisks) {
    TempDir tmp;
    FakeSys sys(tmp.path());
    struct Case {
        unsigned major, minor;
        std::set<std::string> disks;
    };
    const Case cases[] = {
        {8, 0, {"sda"}},     {8, 1, {"sda"}},          {8, 2, {"sda"}},  {259, 1, {"nvme0n1"}},
        {254, 0, {"sda", "nvme0n1"}}, {0, 45, {}},  // an anonymous device (tmpfs, overlay) belongs to no disk
    };
    for (const auto& c : cases)
        EXPECT_EQ(disks_under(makedev(c.major, c.minor), tmp.path()), c.disks) << c.major << ":" << c.minor;
}

// A loop device over a 32 MiB ext4 image, mounted; undone in reverse.
class LoopDisk {
public:
    explicit LoopDisk(const fs::path& image) {
        if (run("mkfs.ext4 -q -F " + image.string() + " && echo ok") == "ok")
            device_ = run("losetup --find --show " + image.string());
    }
    ~LoopDisk() {
        if (!mount_point_.empty()) (void)run("umount " + mount_point_);
        if (!device_.empty()) (void)run("losetup --detach " + device_);
    }
    const std::string& device() const { return device_; }
    bool mount(const fs::path& at) {
        fs::create_directories(at);
        if (run("mount " + device_ + " " + at.string() + " && echo ok") != "ok") return false;
        mount_point_ = at.string();
        return true;
    }

private:
    std::string device_;
    std::string mount_point_;
};

TEST(CheckDestination, RefusesAFolderOnTheAnalysedDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a loop device needs root";
    TempDir tmp;
    {
        std::ofstream image(tmp / "disk.img", std::ios::binary);
        image.seekp(32 * 1024 * 1024 - 1);
        image.put('\0');
    }
    LoopDisk loop(tmp / "disk.img");
    if (loop.device().empty()) GTEST_SKIP() << "mkfs.ext4 or losetup cannot make a loop device on this machine";
    const fs::path mnt = tmp / "mnt";
    if (!loop.mount(mnt)) GTEST_SKIP() << "cannot mount " << loop.device() << " here";
    const std::string disk = loop.device();
    struct stat node {};
    ASSERT_EQ(::stat(disk.c_str(), &node), 0);
    EXPECT_EQ(disks_under(node.st_rdev), std::set<std::string>{fs::path(disk).filename().string()});

    struct Case {
        const char* what;
        fs::path destination;
        bool refused;
    };
    const Case cases[] = {
        {"a folder on the analysed disk", mnt / "out", true},
        {"a new folder deep on the analysed disk", mnt / "a/b", true},
        {"another disk", tmp / "ailleurs", false},
    };
    for (const auto& c : cases) {
        const auto answer = check_destination(disk, c.destination.string());
        if (c.refused) {
            EXPECT_EQ(answer, refused(disk)) << c.what;
            EXPECT_FALSE(fs::exists(c.destination)) << c.what << ": nothing may be written there";
        } else {
            EXPECT_EQ(answer, std::nullopt) << c.what;
        }
    }
}

}  // namespace
}  // namespace mlr::app
