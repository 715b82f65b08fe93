#include "core/devices.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/requirement.hpp"

namespace mlr {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> descriptor(std::uint32_t at, std::string_view text) {
    std::vector<std::uint8_t> buf(kDescriptorBytes, 0);
    for (std::size_t i = 0; i < text.size() && at + i < buf.size(); ++i) buf[at + i] = static_cast<std::uint8_t>(text[i]);
    return buf;
}

TEST(DescriptorString, ReadsOneTrimmedTextAtAnOffset) {
    const struct {
        const char* what;
        std::uint32_t offset;
        std::string text;
        std::uint32_t read_at;
        const char* want;
    } cases[] = {
        {"padded vendor", 100, "  ATA     ", 100, "ATA"},
        {"offset 0 means absent", 0, "ATA", 0, ""},
        {"offset past the buffer", 100, "ATA", 1024, ""},
        {"text up to the zero byte only", 100, std::string("Disk\0More", 9), 100, "Disk"},
        {"text running to the end", 1020, "ABCDEFGH", 1020, "ABCD"},
        {"invalid UTF-8 replaced", 10, "X\xff" "Y", 10, "X\xEF\xBF\xBDY"},
        {"UTF-8 kept", 10, "Cl\xc3\xa9 USB\n", 10, "Cl\xc3\xa9 USB"},
    };
    for (const auto& c : cases) EXPECT_EQ(descriptor_string(descriptor(c.offset, c.text), c.read_at), c.want) << c.what;
}

// A fake system laid out as sysfs lays it: each disk's folder under
// devices/, its partitions inside it, links to all of them in class/block;
// a mountinfo file; and the device number of each node under /dev.
struct FakeSystem {
    test::TempDir dir;
    std::map<std::string, std::string> numbers;  // node → "major:minor"
    int next_minor = 0;

    fs::path folder(const std::string& name, const std::string& disk) const {
        return dir / "sys" / "devices" / (disk.empty() ? name : disk + "/" + name);
    }
    // A disk (or, with `disk` set, a partition of it) of `size` bytes.
    void block(const std::string& name, std::uint64_t size, const std::string& disk = "") {
        const fs::path f = folder(name, disk);
        fs::create_directories(f);
        const std::string number = "8:" + std::to_string(next_minor++);
        dir.write(fs::relative(f / "dev", dir.path()).string(), number + "\n");
        dir.write(fs::relative(f / "size", dir.path()).string(), std::to_string(size / 512) + "\n");
        if (!disk.empty()) dir.write(fs::relative(f / "partition", dir.path()).string(), "1\n");
        fs::create_directories(dir / "sys" / "class" / "block");
        fs::create_symlink(f, dir / "sys" / "class" / "block" / name);
        fs::create_directories(dir / "sys" / "dev" / "block");
        fs::create_symlink(f, dir / "sys" / "dev" / "block" / number);
        std::string node = name;
        std::replace(node.begin(), node.end(), '!', '/');
        numbers["/dev/" + node] = number;
    }
    void disk(const std::string& name, std::uint64_t size, const char* vendor, const char* model,
              std::uint32_t sector = 512, bool removable = false) {
        block(name, size);
        const std::string f = "sys/devices/" + name;
        if (vendor) dir.write(f + "/device/vendor", vendor);
        if (model) dir.write(f + "/device/model", model);
        dir.write(f + "/queue/logical_block_size", std::to_string(sector) + "\n");
        dir.write(f + "/removable", removable ? "1\n" : "0\n");
    }
    // A mapped device (dm-N) named `mapped`, of `size` bytes.
    void mapped(const std::string& name, const std::string& mapped, std::uint64_t size) {
        block(name, size);
        dir.write("sys/devices/" + name + "/dm/name", mapped + "\n");
        numbers["/dev/mapper/" + mapped] = numbers["/dev/" + name];
    }
    std::vector<DeviceInfo> list(std::string_view mountinfo) {
        dir.write("mountinfo", mountinfo);
        return assemble_devices(read_block_devices(dir / "sys"), read_mounts(dir / "mountinfo"),
                                [this](const std::string& path) -> std::optional<std::string> {
                                    auto it = numbers.find(path);
                                    if (it == numbers.end()) return std::nullopt;
                                    return it->second;
                                });
    }
};

constexpr std::string_view kMountinfo =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "40 28 8:17 / /mnt/my\\040disk rw,nosuid shared:5 master:2 - vfat /dev/sdb1 rw,fmask=0022\n"
    "41 28 8:2 /home /srv/home rw - ext4 /dev/sda2 rw\n"
    "42 28 0:30 / /tmp rw - tmpfs tmpfs rw\n"
    "43 28 7:9 / /snap/core rw - squashfs /dev/loop9 ro\n"
    "44 28 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
    "46 28 8:33 / /srv/back\\134slash rw - ext4 /dev/sdc1 rw\n"
    "47 28 8:49 / /srv/bad\xff rw - ext4 /dev/sdd1 rw\n"
    "48 28 252:0 / /srv/vm rw - ext4 /dev/vda rw\n"
    "49 28 253:0 / /home/clair rw - ext4 /dev/mapper/clair rw\n"
    "50 28 8:2 / /aaa-bind rw - ext4 /dev/disk/by-label/racine rw\n"
    "broken line without the separator\n"
    "45 28 8:3 / /short - ext4\n";

TEST(ListDevices, EachDeviceOnceWithWhatItIsAndWhereItIsMountedWithoutOpeningIt) {
    FakeSystem sys;
    constexpr std::uint64_t G = std::uint64_t{1} << 30;
    sys.disk("sdb", G, "ATA     ", "  Samsung SSD 860  \n");
    sys.disk("sda", G, "", "QEMU HARDDISK\n");  // no vendor text: no leading space
    sys.disk("nvme0n1", G, nullptr, "WDC PC SN530\n", 4096);
    sys.disk("sdc", G, " \n", nullptr);  // nothing at all: the fallback text
    sys.disk("sdd", G, "Generic", "Card Reader", 512, true);
    sys.disk("cciss!c0d0", G, "HP", "LOGICAL VOLUME");
    for (const char* p : {"sda1", "sda2", "sda3"}) sys.block(p, G / 4, "sda");
    sys.block("sdb1", G, "sdb");
    sys.block("sdc1", G, "sdc");
    sys.block("sdd1", G, "sdd");
    sys.block("nvme0n1p1", G, "nvme0n1");
    sys.block("sdc2", 0, "sdc");    // an empty extended entry: no size, not listed
    sys.disk("loop0", 0, nullptr, nullptr);  // an unattached loop device
    sys.disk("loop9", 4096, nullptr, nullptr);  // a snap's image, mounted
    sys.disk("vda", 2 * G, "0x1af4", nullptr);  // a virtual disk formatted whole, mounted
    sys.mapped("dm-0", "clair", G / 2);  // a decrypted volume, mounted by its mapped name
    sys.numbers["/dev/disk/by-label/racine"] = sys.numbers["/dev/sda2"];  // the root again, by a link
    sys.disk("ram0", G, nullptr, nullptr);
    sys.disk("zram0", G, nullptr, nullptr);
    sys.disk("sdx", G, "V", "M");  // a path of a multipath disk
    sys.dir.write("sys/devices/sdx/hidden", "1\n");

    const auto list = sys.list(kMountinfo);
    using enum DeviceKind;
    struct Want {
        const char* path;
        const char* name;
        const char* model;
        DeviceKind kind;
        const char* mount_point;
        std::uint64_t size;
        std::uint32_t sector;
        bool removable;
    } const want[] = {
        {"/dev/cciss/c0d0", "cciss!c0d0", "HP LOGICAL VOLUME", disk, "", G, 512, false},
        {"/dev/mapper/clair", "dm-0", "Disque", unpartitioned_disk, "/home/clair", G / 2, 512, false},
        {"/dev/loop9", "loop9", "Disque", unpartitioned_disk, "/snap/core", 4096, 512, false},
        {"/dev/nvme0n1", "nvme0n1", "WDC PC SN530", disk, "", G, 4096, false},
        {"/dev/sda", "sda", "QEMU HARDDISK", disk, "", G, 512, false},
        {"/dev/sdb", "sdb", "ATA Samsung SSD 860", disk, "", G, 512, false},
        {"/dev/sdc", "sdc", "Disque", disk, "", G, 512, false},
        {"/dev/sdd", "sdd", "Generic Card Reader", disk, "", G, 512, true},
        {"/dev/vda", "vda", "Disque", unpartitioned_disk, "/srv/vm", 2 * G, 512, false},  // no bus number as a name
        // Mounted partitions by mount point: the first of several, whatever path names the device.
        {"/dev/sda2", "sda2", "QEMU HARDDISK", partition, "/", G / 4, 512, false},
        {"/dev/sda1", "sda1", "QEMU HARDDISK", partition, "/boot/efi", G / 4, 512, false},
        {"/dev/sdb1", "sdb1", "ATA Samsung SSD 860", partition, "/mnt/my disk", G, 512, false},
        {"/dev/sdc1", "sdc1", "Partition", partition, "/srv/back\\slash", G, 512, false},
        {"/dev/sdd1", "sdd1", "Generic Card Reader", partition, "/srv/bad\xEF\xBF\xBD", G, 512, true},  // as text
        // Partitions that are not mounted: their disk's model and sector size.
        {"/dev/nvme0n1p1", "nvme0n1p1", "WDC PC SN530", partition, "", G, 4096, false},
        {"/dev/sda3", "sda3", "QEMU HARDDISK", partition, "", G / 4, 512, false},
    };
    ASSERT_EQ(list.size(), std::size(want));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(want[i].path);
        EXPECT_EQ(list[i].path, want[i].path);
        EXPECT_EQ(list[i].name, want[i].name);
        EXPECT_EQ(list[i].model, want[i].model);
        EXPECT_EQ(list[i].kind, want[i].kind);
        EXPECT_EQ(list[i].is_whole_disk, want[i].kind != partition);
        EXPECT_EQ(list[i].mount_point, want[i].mount_point);
        EXPECT_EQ(list[i].removable, want[i].removable);
        EXPECT_EQ(list[i].size, want[i].size);
        EXPECT_EQ(list[i].sector_size, want[i].sector);
    }
}

TEST(ListDevices, ADiskMountedWholeThatHasPartitionsIsStillADisk) {
    // A hybrid image on a stick: the kernel mounts the whole disk, and lists its partitions too.
    FakeSystem sys;
    sys.disk("sdb", 8 << 20, "Clé", "USB");
    sys.block("sdb1", 4 << 20, "sdb");
    const auto list = sys.list("1 1 8:0 / /media/live ro - iso9660 /dev/sdb ro\n");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].kind, DeviceKind::disk);
    EXPECT_EQ(list[0].mount_point, "/media/live");
    EXPECT_EQ(list[1].kind, DeviceKind::partition);
    EXPECT_EQ(list[1].mount_point, "");
}

TEST(ListDevices, ListsAtMostThirtyTwoDisksTwentySixVolumesAndSixtyFourPartitions) {
    FakeSystem sys;
    std::string mountinfo;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "sd%02d", i);
        sys.disk(name, 4096, "V", "M");
        sys.block(std::string(name) + "p1", 4096, name);
        sys.block(std::string(name) + "p2", 4096, name);
        sys.block(std::string(name) + "p3", 4096, name);
        mountinfo += "1 1 8:1 / /m" + std::string(name) + " rw - ext4 /dev/" + name + "p1 rw\n";
    }
    sys.disk("sd00x", 0, "V", "M");  // no medium: does not take a place
    const auto list = sys.list(mountinfo);
    ASSERT_EQ(list.size(), 32u + 26u + 64u);
    EXPECT_EQ(list[31].name, "sd31");
    EXPECT_EQ(list[32].name, "sd00p1");
    EXPECT_EQ(list[32].mount_point, "/msd00");
    EXPECT_EQ(list[57].mount_point, "/msd25");
    EXPECT_EQ(list[58].name, "sd00p2");  // sd00p1 is listed among the mounted
    EXPECT_EQ(list[60].name, "sd01p2");
    // Past the volumes' limit, a mounted partition is listed among the others, with its mount point.
    EXPECT_EQ(list[58 + 52].name, "sd26p1");
    EXPECT_EQ(list[58 + 52].mount_point, "/msd26");
    EXPECT_EQ(list.back().name, "sd29p3");
}

TEST(PartitionPlace, APartitionsDiskAndBytesFromSysfsInItsUnits) {
    FakeSystem sys;
    sys.disk("nvme0n1", 1 << 30, nullptr, "M", 4096);  // sysfs counts 512-byte units all the same
    sys.block("nvme0n1p2", 1 << 20, "nvme0n1");
    sys.dir.write("sys/devices/nvme0n1/nvme0n1p2/start", "2048\n");
    sys.block("nvme0n1p3", 1 << 20, "nvme0n1");
    sys.dir.write("sys/devices/nvme0n1/nvme0n1p3/start", "36028797018963968\n");  // 2^55 sectors: past 2^64 bytes
    const struct {
        const char* number;
        std::optional<PartitionPlace> want;
    } cases[] = {
        {"8:1", PartitionPlace{"/dev/nvme0n1", 2048 * 512, 1 << 20}},
        {"8:0", std::nullopt},  // the disk itself
        {"8:2", std::nullopt},
        {"9:9", std::nullopt},  // no such device
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        unsigned major = 0, minor = 0;
        ASSERT_EQ(std::sscanf(c.number, "%u:%u", &major, &minor), 2);
        const auto got = partition_place(sys.dir / "sys", major, minor);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->disk_node, c.want->disk_node);
        EXPECT_EQ(got->start, c.want->start);
        EXPECT_EQ(got->size, c.want->size);
    }
}

TEST(ListDevices, MissingSystemFoldersGiveAnEmptyList) {
    test::TempDir dir;
    EXPECT_TRUE(read_block_devices(dir / "none").empty());
    EXPECT_TRUE(read_mounts(dir / "none").empty());
}

std::string run_first_line(const std::string& cmd) {
    std::array<char, 256> out{};
    std::string line;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        if (std::fgets(out.data(), out.size(), p)) line = out.data();
        ::pclose(p);
    }
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// The machine's own list, with a real loop device attached and mounted for the test.
TEST(ListDevices, FindsARealLoopDeviceAndItsMount) {
    test::TempDir dir;
    const auto image = dir.write("disk.img", std::string(2 << 20, '\0'));
    const std::string dev = run_first_line("losetup -f --show " + image.string() + " 2>/dev/null");
    if (dev.empty()) MLR_MISSING_REQUIREMENT("no loop device can be attached here");
    const fs::path mnt = dir / "mnt point";  // a space, escaped in the mount table
    fs::create_directory(mnt);
    const bool mounted = std::system(("mkfs.ext2 -q " + dev + " >/dev/null 2>&1 && mount " + dev + " '" + mnt.string() +
                                      "' 2>/dev/null").c_str()) == 0;

    const auto list = list_devices();
    // A user who may not open the device sees it all the same, with its size.
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            for (const auto& d : list_devices())
                if (d.path == dev && d.is_whole_disk && d.size == (2u << 20)) ::_exit(0);
            ::_exit(1);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as nobody: " << status;
    }
    if (mounted) {
        EXPECT_EQ(std::system(("umount '" + mnt.string() + "'").c_str()), 0);
    }
    EXPECT_EQ(std::system(("losetup -d " + dev).c_str()), 0);

    for (const auto& d : list) EXPECT_GT(d.size, 0u) << d.path;  // unattached loop devices are left out
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [&](const DeviceInfo& d) { return d.path == dev; }), 1) << dev;
    const auto disk = std::find_if(list.begin(), list.end(), [&](const DeviceInfo& d) { return d.path == dev; });
    ASSERT_NE(disk, list.end()) << dev;
    EXPECT_TRUE(disk->is_whole_disk);
    EXPECT_EQ(disk->name, dev.substr(5));
    EXPECT_EQ(disk->size, 2u << 20);
    EXPECT_EQ(disk->sector_size, 512u);
    EXPECT_EQ(disk->model, "Disque");
    if (!mounted) MLR_MISSING_REQUIREMENT("the loop device could not be mounted here");
    // The file system fills the device: one row, the disk, with where it is mounted.
    EXPECT_EQ(disk->kind, DeviceKind::unpartitioned_disk);
    EXPECT_EQ(disk->mount_point, mnt.string());
}

}  // namespace
}  // namespace mlr
