// Where a recovery may write: never inside the analysed source (path rule,
// links and folders not yet made included), never on the sectors being
// analysed (a table over a made-up machine, then real loop devices, an overlay
// and partitions where the machine lets us make them).
#include "app/destination.hpp"

#include "app/platform/linux_services.hpp"

#include <array>
#include <iostream>
#include <cstdio>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/requirement.hpp"
#include "support/temp_dir.hpp"
#include "tests/app/support/system_disks.hpp"
#include "support/requirement.hpp"

namespace mlr::app {
namespace {

namespace fs = std::filesystem;
using mlr::test::TempDir;

// The exact text expected when the destination lies on the analysed support. The source is echoed
// as it was written, so a source given with a trailing slash keeps that slash in the message.
std::string refused(const std::string& source) {
    return "La destination se trouve sur le support analysé (" + source +
           "). Choisissez un autre disque, sinon vous écraserez les données à récupérer.";
}

// The refusal's text on this machine; nullopt when the folder is usable.
std::optional<std::string> answer(const std::string& source, const std::string& destination) {
    // Reads this host's real mounts and devices, so the answer depends on the machine the test
    // runs on.
    LinuxStorageFacts facts;
    const auto refusal = check_destination(source, destination, facts);
    if (!refusal) return std::nullopt;
    // Every refusal reached through this helper must be final. A confirmable refusal is a question
    // the user may override, and none of these paths may produce one.
    EXPECT_FALSE(refusal->confirmable) << refusal->text;
    return refusal->text;
}

// Each case gives the expected text and whether the destination is a folder afterwards. Refused
// folders that did not exist must stay absent. An accepted new folder, such as "ailleurs/a/b", is
// expected to exist after the check, so the check makes it.
TEST(CheckDestination, PathRule) {
    TempDir tmp;
    const std::string src = (tmp / "photos").string();
    fs::create_directories(tmp / "photos/out");
    fs::create_directories(tmp / "ailleurs");
    // The link points at the source, so "lien/out3" resolves inside it although its spelling does
    // not.
    fs::create_directory_symlink(tmp / "photos", tmp / "lien");
    { std::ofstream(tmp / "disque.img") << "image"; }
    const std::string image = (tmp / "disque.img").string();

    // exists_after is what proves nothing was made. For "inside, not yet made" it is false, so the
    // refused folder must not have been created.
    struct Case {
        const char* what;
        std::string source, destination;
        std::optional<std::string> answer;
        bool exists_after;
    };
    // The sibling "photos2" shares the source's text as a prefix but not as a path component, so
    // it must be accepted.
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
        EXPECT_EQ(answer(c.source, c.destination), c.answer) << c.what;
        // The error_code overload keeps is_directory from throwing on a path that does not exist.
        std::error_code ec;
        // The blank and empty destinations name no folder, so there is nothing to look for on
        // disk.
        if (!c.destination.empty() && c.destination != "   ") {
            EXPECT_EQ(fs::is_directory(c.destination, ec), c.exists_after) << c.what;
        }
    }
}

// A regular file stands in the way, once as the destination itself and once as the parent of the
// destination. Neither can become a folder.
TEST(CheckDestination, AFolderThatCannotBeMadeIsUnusable) {
    TempDir tmp;
    { std::ofstream(tmp / "fichier") << "x"; }
    for (const auto& dest : {tmp / "fichier", tmp / "fichier/sous"}) {
        const auto text = answer((tmp / "source").string(), dest.string());
        ASSERT_TRUE(text) << dest;
        EXPECT_EQ(text->rfind("Destination inutilisable : ", 0), 0u) << *text;
        // the system's text follows, in French like the sentence around it
        const std::string why = text->substr(std::string("Destination inutilisable : ").size());
        // Either system text is accepted for each of the two destinations.
        EXPECT_TRUE(why == "N'est pas un dossier" || why == "Le fichier existe déjà") << *text;
    }
    // The file must survive: a refused destination must not be replaced.
    EXPECT_TRUE(fs::is_regular_file(tmp / "fichier"));
}

// ---- the same physical disk, on a real loop device ----

std::string run(const std::string& command) {
    // Runs a shell command with its errors discarded. It returns the standard output with trailing
    // newlines and spaces trimmed, or an empty string when the command cannot be started or exits
    // with a non-zero status. Callers therefore read an empty result as failure.
    std::string out;
    if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        // Lines longer than the buffer are read in pieces and joined in out.
        std::array<char, 256> buf{};
        while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
        // A failing status drops whatever was printed, so partial output is never mistaken for
        // success.
        if (::pclose(p) != 0) return {};
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A made-up machine: its mount table, its /sys tree and its device nodes.
//   sda: sda1 [0, 500), sda2 [500, 1000), and sda3 [400, 600) left over from an older table;
//   nvme0n1: p3 [2048, 3048), p5 [4096, 5096), the system on p5;
//   dm-0 (LVM) over sda2; md0 (RAID) over sda1 and nvme0n1p3, with a partition md0p1; sdb and sdc one btrfs;
//   loop0 over a file of the system's.
class FakeMachine final : public StorageFacts {
public:
    // Builds a /sys tree under root/sys. Each device is a folder under devices/block and is
    // reached from dev/block/major:minor through a link, as the kernel lays it out. Partitions are
    // folders inside their disk's folder, with start and size counted in sectors.
    explicit FakeMachine(const fs::path& root) : sys_(root / "sys") {
        disk("sda", "8:0");
        partition("sda", "sda1", "8:1", 0, 500);
        partition("sda", "sda2", "8:2", 500, 500);
        // sda3 runs from sector 400 to 600 and crosses the boundary at 500, so it overlaps both
        // sda1 [0,500) and sda2 [500,1000).
        partition("sda", "sda3", "8:3", 400, 200);
        disk("nvme0n1", "259:0");
        partition("nvme0n1", "nvme0n1p3", "259:3", 2048, 1000);
        partition("nvme0n1", "nvme0n1p5", "259:5", 4096, 1000);
        // dm-0 lists sda2 as its only slave, so anything mounted from it reaches sda2's sectors
        // and therefore sda.
        disk("dm-0", "254:0", {"sda/sda2"});
        disk("md0", "9:0", {"sda/sda1", "nvme0n1/nvme0n1p3"});
        // md0p1 is a partition of md0, which in turn sits over sda1 and nvme0n1p3.
        partition("md0", "md0p1", "259:7", 2048, 100);
        disk("sdb", "8:16");
        disk("sdc", "8:32");
        // Both disks are listed as devices of the same btrfs, so a mount naming /dev/sdb also
        // reaches sdc.
        for (const char* d : {"sdb", "sdc"}) {
            fs::create_directories(sys_ / "fs/btrfs/0b1e-uuid/devices");
            fs::create_directory_symlink(sys_ / "devices/block" / d, sys_ / "fs/btrfs/0b1e-uuid/devices" / d);
        }
        disk("loop0", "7:0");
        fs::create_directories(sys_ / "devices/block/loop0/loop");
        // The backing file lies on the root file system, which the table mounts from nvme0n1p5.
        // /img therefore reaches p5 through that file.
        std::ofstream(sys_ / "devices/block/loop0/loop/backing_file") << "/home/léa/disque.img\n";
        // Only these two paths resolve to device numbers. The table mounts /dev/sdb and /dev/sda1
        // with anonymous numbers (0:40, 0:30), so their disks can only be found through these
        // nodes.
        nodes_["/dev/sdb"] = {8, 16};
        nodes_["/dev/sda1"] = {8, 1};
        // The overlays' upper folders lead to /data (dm-0), /fuse (unknown storage) and /boucle
        // (the overlay itself). The kernel's octal escapes in the mount points must decode to the
        // paths the cases use. Mount 33 puts a tmpfs deeper inside mount 32.
        table_ =
            "21 1 259:5 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p5 rw\n"
            "22 21 254:0 / /data rw - ext4 /dev/mapper/vg-data rw\n"
            "23 21 0:40 / /pool rw - btrfs /dev/sdb rw,space_cache=v2,subvolid=5\n"
            "24 21 0:50 / /merged rw - overlay overlay rw,lowerdir=/usr,upperdir=/data/up\\040per,workdir=/data/work\n"
            "25 21 0:60 / /fuse rw,nosuid - fuse.sshfs léa@serveur:/ rw,user_id=0\n"
            "26 21 0:70 / /tmp rw - tmpfs tmpfs rw,size=100k\n"
            "27 21 7:0 / /img rw - ext4 /dev/loop0 rw\n"
            "28 21 9:0 / /raid rw master:3 - ext4 /dev/md0 rw\n"
            "29 21 0:80 / /zfs rw - zfs tank/data rw\n"
            "30 21 0:90 / /ovl2 rw - overlay overlay rw,lowerdir=/a,upperdir=/fuse/up,workdir=/fuse/w\n"
            "31 21 8:3 / /ancienne rw - vfat /dev/sda3 rw\n"
            "32 21 0:30 / /media/ma\\040cl\\303\\251 rw - vfat /dev/sda1 rw\n"
            "33 21 0:91 / /media/ma\\040cl\\303\\251/encore/plus rw - tmpfs tmpfs rw\n"
            "34 21 0:92 / /boucle rw - overlay overlay rw,lowerdir=/a,upperdir=/boucle/up,workdir=/boucle/w\n"
            "35 21 259:7 / /raidp rw - ext4 /dev/md0p1 rw\n";
    }
    std::string mount_table() override { return table_; }
    fs::path sys_root() override { return sys_; }
    // Resolves a device node's path to its number. Any path not set up in the constructor has no
    // number.
    std::optional<DeviceNumber> block_device(const std::string& path) override {
        const auto it = nodes_.find(path);
        if (it == nodes_.end()) return std::nullopt;
        return it->second;
    }

private:
    // Each slave gets a link under name/slaves, named by the last component of the slave's path.
    void disk(const std::string& name, const std::string& number, std::vector<std::string> slaves = {}) {
        link(sys_ / "devices/block" / name, number);
        for (const auto& s : slaves) {
            fs::create_directories(sys_ / "devices/block" / name / "slaves");
            fs::create_directory_symlink(sys_ / "devices/block" / s, sys_ / "devices/block" / name / "slaves" / fs::path(s).filename());
        }
    }
    // Writes the partition, start and size attributes that mark a partition and place it in
    // sectors on its disk.
    void partition(const std::string& disk, const std::string& name, const std::string& number, int start, int size) {
        const fs::path dir = sys_ / "devices/block" / disk / name;
        link(dir, number);
        std::ofstream(dir / "partition") << "1\n";
        std::ofstream(dir / "start") << start << "\n";
        std::ofstream(dir / "size") << size << "\n";
    }
    // The dev/block link is the way from a device number to that device's folder.
    void link(const fs::path& dir, const std::string& number) {
        fs::create_directories(dir);
        fs::create_directories(sys_ / "dev/block");
        fs::create_directory_symlink(dir, sys_ / "dev/block" / number);
    }
    fs::path sys_;
    std::string table_;
    std::map<std::string, DeviceNumber> nodes_;
};

// overlap means the folder's storage shares sectors with the source, apart means it provably does
// not, and unknown means the storage cannot be traced. For example, source sda2 [500,1000) against
// /ancienne on sda3 [400,600) shares sectors 500 to 600, so the answer is overlap. nvme0n1p3
// [2048,3048) against the system on p5 [4096,5096) shares none, so it is apart.
TEST(DiskRelation, FollowsMountsAndDevicesDownToTheSectors) {
    TempDir tmp;
    FakeMachine machine(tmp.path());
    using enum DiskRelation;
    struct Case {
        const char* what;
        DeviceNumber source;
        const char* folder;
        DiskRelation relation;
    };
    const Case cases[] = {
        {"the whole disk holding the system", {259, 0}, "/home/léa/sortie", overlap},
        {"another partition of the system's disk", {259, 3}, "/home/léa/sortie", apart},
        {"the system's own partition", {259, 5}, "/home/léa/sortie", overlap},
        {"a partition under a mapped device", {8, 2}, "/data/sortie", overlap},
        {"a partition beside a mapped device", {8, 1}, "/data/sortie", apart},
        {"the disk under a mapped device", {8, 0}, "/data/sortie", overlap},
        {"the second device of a btrfs", {8, 32}, "/pool/sortie", overlap},
        {"a disk apart from a btrfs", {8, 0}, "/pool/sortie", apart},
        {"an overlay's upper folder on a mapped device", {8, 2}, "/merged/sortie", overlap},
        {"an overlay's upper folder elsewhere", {8, 1}, "/merged/sortie", apart},
        {"a loop device's file on the analysed partition", {259, 5}, "/img/sortie", overlap},
        {"a loop device's file elsewhere", {259, 3}, "/img/sortie", apart},
        {"the loop device itself", {7, 0}, "/img/sortie", overlap},
        {"one member of a RAID", {259, 3}, "/raid/sortie", overlap},
        {"beside a RAID", {8, 2}, "/raid/sortie", apart},
        {"a partition of a RAID, on one of its members", {8, 1}, "/raidp/sortie", overlap},
        {"a partition of a RAID, beside it", {8, 2}, "/raidp/sortie", apart},
        {"a partition overlapping the analysed one", {8, 1}, "/ancienne/sortie", overlap},
        {"a partition after the overlapping one", {8, 2}, "/ancienne/sortie", overlap},
        {"a mount point with escaped characters", {8, 1}, "/media/ma clé/sortie", overlap},
        {"a mount on top of it, in memory", {8, 1}, "/media/ma clé/encore/plus/loin", apart},
        {"a name that only starts like a mount point", {8, 1}, "/media/ma clé2/sortie", apart},
        {"memory", {8, 0}, "/tmp/sortie", apart},
        {"a FUSE mount", {8, 0}, "/fuse/sortie", unknown},
        {"ZFS", {8, 0}, "/zfs/sortie", unknown},
        {"an overlay over FUSE", {8, 0}, "/ovl2/sortie", unknown},
        {"an overlay whose upper folder lies in itself", {8, 0}, "/boucle/sortie", unknown},
        {"a source the kernel does not show", {8, 99}, "/home/léa/sortie", unknown},
    };
    // A device number that has no dev/block link, such as 8:99, must give unknown rather than
    // apart.
    for (const auto& c : cases) EXPECT_EQ(disk_relation(c.source, c.folder, machine), c.relation) << c.what;
}

TEST(CheckDestination, AsksBeforeWritingWhereTheDiskCannotBeTold) {
    TempDir tmp;
    FakeMachine machine(tmp.path());
    // The destination's folder lies under a FUSE mount, a mapped device over the analysed partition, then memory.
    struct Mounted final : StorageFacts {
        FakeMachine& machine;
        std::string extra;
        Mounted(FakeMachine& m, std::string e) : machine(m), extra(std::move(e)) {}
        std::string mount_table() override { return machine.mount_table() + extra; }
        fs::path sys_root() override { return machine.sys_root(); }
        std::optional<DeviceNumber> block_device(const std::string& path) override { return machine.block_device(path); }
    };
    // /dev/sda1 resolves to 8:1 through FakeMachine's nodes.
    const std::string source = "/dev/sda1";
    const auto dest = [&](const char* name) { return (tmp / name / "sortie").string(); };
    // FUSE gives unknown, md0 over sda1 gives overlap, and tmpfs gives apart.
    Mounted facts(machine, "40 21 0:60 / " + (tmp / "fuse").string() + " rw - fuse /dev/fuse rw\n" +
                               "41 21 9:0 / " + (tmp / "raid").string() + " rw - ext4 /dev/md0 rw\n" +
                               "42 21 0:70 / " + (tmp / "mem").string() + " rw - tmpfs tmpfs rw\n");
    const std::string risk = "Impossible de vérifier que la destination (" + dest("fuse") +
                             ") se trouve sur un autre disque que le support analysé (/dev/sda1). Si c'est le même "
                             "disque, la restauration écrasera les fichiers que vous voulez récupérer. Écrire quand même ?";
    struct Case {
        const char* what;
        const char* folder;
        bool accepted_risk;
        std::optional<std::string> text;
        bool confirmable, made;
    };
    // Only unknown storage produces a confirmable question, and accepting the risk removes only
    // that question. An overlap stays refused even with the risk accepted.
    const Case cases[] = {
        {"unknown storage: the risk is asked", "fuse", false, risk, true, false},
        {"unknown storage, risk accepted", "fuse", true, std::nullopt, false, true},
        {"the analysed partition: refused even with the risk accepted", "raid", true, refused(source), false, false},
        {"memory", "mem", false, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        const auto refusal = check_destination(source, dest(c.folder), facts, c.accepted_risk);
        EXPECT_EQ(refusal ? std::optional(refusal->text) : std::nullopt, c.text) << c.what;
        EXPECT_EQ(refusal && refusal->confirmable, c.confirmable) << c.what;
        // The folder is made only when the check lets the write go ahead. A question or a refusal
        // leaves nothing behind.
        EXPECT_EQ(fs::is_directory(dest(c.folder)), c.made) << c.what;
    }
    // A source that is no block device (an image, a folder) asks nothing.
    EXPECT_EQ(check_destination((tmp / "image.dd").string(), dest("fuse") + "2", facts), std::nullopt);
}

// A command's answer, so that a failure shows what ran.
std::string run_ok(const std::string& command) { return run(command + " && echo ok"); }

// A 32 MiB image attached to a loop device (with its partitions scanned);
// whatever was mounted is unmounted in reverse, then the device detached.
class LoopDisk {
public:
    // Writing one byte at the last offset makes a 32 MiB file without writing the bytes before it.
    LoopDisk(const fs::path& image, const std::string& partition_table = "") {
        {
            std::ofstream out(image, std::ios::binary);
            out.seekp(32 * 1024 * 1024 - 1);
            out.put('\0');
        }
        // printf turns the table's \n escapes into the lines sfdisk reads. If sfdisk fails, no
        // device is attached and device_ stays empty.
        if (!partition_table.empty() &&
            run_ok("printf '" + partition_table + "' | sfdisk -q " + image.string()) != "ok")
            return;
        // --partscan asks the kernel to create partition nodes such as p1 and p2 for the loop
        // device.
        device_ = run("losetup --find --show --partscan " + image.string());
        if (device_.empty()) return;
        // Counts the "start=" entries to know how many partitions to wait for. The two-partition
        // table gives 2, and no table gives 0.
        int listed = 0;
        for (std::size_t at = 0; (at = partition_table.find("start=", at)) != std::string::npos; ++at) ++listed;
        (void)testing::partitions_appear(device_, listed);  // the test tells when they do not
    }
    ~LoopDisk() {
        // Unmounting in reverse lets a mount that uses folders of an earlier one, like the overlay
        // on the loop disk, go first.
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) (void)run("umount " + *it);
        if (!device_.empty()) (void)run("losetup --detach " + device_);
    }
    const std::string& device() const { return device_; }
    bool format(const std::string& device) { return run_ok("mkfs.ext4 -q -F " + device) == "ok"; }
    // Only successful mounts are recorded, so the destructor unmounts just those.
    bool mount(const std::string& what, const fs::path& at, const std::string& options = "") {
        fs::create_directories(at);
        if (run_ok("mount " + options + " " + what + " " + at.string()) != "ok") return false;
        mounts_.push_back(at.string());
        return true;
    }

private:
    std::string device_;
    std::vector<std::string> mounts_;
};

struct RealCase {
    const char* what;
    std::string source;
    fs::path destination;
    bool refused;
};

// A refused case must give exactly the refusal text and leave the destination absent. Any other
// case must be accepted with no text at all.
void expect_answers(const std::vector<RealCase>& cases) {
    for (const auto& c : cases) {
        const auto text = answer(c.source, c.destination.string());
        if (c.refused) {
            EXPECT_EQ(text, refused(c.source)) << c.what;
            EXPECT_FALSE(fs::exists(c.destination)) << c.what << ": nothing may be written there";
        } else {
            EXPECT_EQ(text, std::nullopt) << c.what;
        }
    }
}

// Both the loop device and the mounts need root. Without it, the test is reported through
// MLR_MISSING_REQUIREMENT.
TEST(CheckDestination, RefusesAFolderOnTheAnalysedDiskAndAnOverlayOverIt) {
    if (::geteuid() != 0) MLR_MISSING_REQUIREMENT("making a loop device needs root");
    TempDir tmp;
    LoopDisk loop(tmp / "disk.img");
    if (loop.device().empty() || !loop.format(loop.device()))
        MLR_MISSING_REQUIREMENT("mkfs.ext4 or losetup cannot make a loop device on this machine");
    const fs::path mnt = tmp / "mnt";
    if (!loop.mount(loop.device(), mnt)) MLR_MISSING_REQUIREMENT(std::string("cannot mount ") + loop.device() + " here");
    const std::string disk = loop.device();
    std::vector<RealCase> cases = {
        {"a folder on the analysed disk", disk, mnt / "out", true},
        {"a new folder deep on the analysed disk", disk, mnt / "a/b", true},
        {"another disk", disk, tmp / "ailleurs", false},
    };
    // An overlay whose upper folder lies on the analysed disk: its own device number is anonymous.
    fs::create_directories(tmp / "lower");
    // The upper and work folders lie on the loop disk, so writes into the overlay land on the
    // analysed sectors.
    fs::create_directories(mnt / "upper");
    fs::create_directories(mnt / "work");
    // The overlay case is added only when this machine allows overlay mounts.
    if (loop.mount("overlay", tmp / "merged",
                   "-t overlay -o lowerdir=" + (tmp / "lower").string() + ",upperdir=" + (mnt / "upper").string() +
                       ",workdir=" + (mnt / "work").string())) {
        cases.push_back({"an overlay over the analysed disk", disk, tmp / "merged/out", true});
    } else {
        std::cerr << "overlay mounts are refused here: that case is not run\n";
    }
    expect_answers(cases);
}

TEST(CheckDestination, AnotherPartitionOfTheAnalysedDiskIsAccepted) {
    if (::geteuid() != 0) MLR_MISSING_REQUIREMENT("making a loop device needs root");
    TempDir tmp;
    // Two partitions of 12 MiB; the destination on the second.
    LoopDisk loop(tmp / "disk.img", "label: dos\\nstart=2048, size=24576\\nstart=26624, size=24576\\n");
    const std::string disk = loop.device();
    if (disk.empty()) MLR_MISSING_REQUIREMENT("sfdisk or losetup cannot make a loop device here");
    // The partitions of a loop device are the kernel's to give, not a tool that CI installs.
    if (!fs::exists(disk + "p2")) GTEST_SKIP() << "the kernel gives no partitions of a loop device here";
    if (!loop.format(disk + "p2")) MLR_MISSING_REQUIREMENT("mkfs.ext4 cannot format " + disk + "p2");
    const fs::path mnt = tmp / "p2";
    if (!loop.mount(disk + "p2", mnt)) MLR_MISSING_REQUIREMENT(std::string("cannot mount ") + disk + "p2 here");
    // p1 and p2 share no sectors, so a destination on p2 is accepted for p1. The destination is
    // refused for p2 itself and for the whole disk, which contains p2.
    expect_answers({
        {"the first partition, writing on the second", disk + "p1", mnt / "out1", false},
        {"the second partition itself", disk + "p2", mnt / "out2", true},
        {"the whole disk", disk, mnt / "out3", true},
    });
}

// A read-only file system's root exists already, so nothing has to be made
// there: it must be refused before the work starts all the same, like the
// sub-folders that cannot be made on it.
TEST(CheckDestination, TheRootOfAReadOnlyFileSystemIsRefusedLikeItsSubFolders) {
    MLR_REQUIRE(::geteuid() == 0, "mounting a read-only file system needs root");
    TempDir tmp;
    const fs::path ro = tmp / "lecture-seule";
    const fs::path bind = tmp / "lie";
    fs::create_directories(ro);
    fs::create_directories(bind / "dossier");
    // A tmpfs remounted read-only, and a read-only bind of a writable folder.
    std::vector<std::string> mounted;
    // The tmpfs is first mounted writable and only then remounted read-only.
    if (run_ok("mount -t tmpfs -o size=1m tmpfs " + ro.string()) == "ok") mounted.push_back(ro.string());
    const bool tmpfs_ro = !mounted.empty() && run_ok("mount -o remount,ro " + ro.string()) == "ok";
    // Binding the folder onto itself gives a mount that can then be remounted read-only while the
    // folder underneath stays the same.
    if (run_ok("mount --bind " + bind.string() + " " + bind.string()) == "ok") mounted.push_back(bind.string());
    const bool bind_ro = run_ok("mount -o remount,bind,ro " + bind.string()) == "ok";
    // Undoes the mounts made so far, in reverse order, when the test's scope is left, whichever
    // check ends it.
    struct Unmount {
        std::vector<std::string>& points;
        ~Unmount() {
            for (auto it = points.rbegin(); it != points.rend(); ++it) (void)run("umount " + *it);
        }
    } unmount{mounted};
    MLR_REQUIRE(tmpfs_ro && bind_ro, "cannot mount a read-only tmpfs or bind here");

    const std::string unusable = "Destination inutilisable : Système de fichiers en lecture seule";
    // Existing roots, an existing subfolder and subfolders still to be made must all give the same
    // read-only refusal.
    for (const fs::path& dest : {ro, ro / "sous", bind, bind / "dossier", bind / "neuf/sous"})
        EXPECT_EQ(answer((tmp / "source.img").string(), dest.string()), unusable) << dest;
    // A folder outside both mounts passes, showing the refusal comes from the read-only mounts.
    EXPECT_EQ(answer((tmp / "source.img").string(), (tmp / "ailleurs").string()), std::nullopt);
}

}  // namespace
}  // namespace mlr::app
