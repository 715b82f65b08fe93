#include "core/devices.hpp"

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

// A fake system: /sys/block entries with their texts, a mountinfo file, and
// devices with the geometry that opening them would give.
struct FakeSystem {
    test::TempDir dir;
    std::map<std::string, DeviceGeometry> devices;
    std::vector<std::string> opened;

    void disk(const std::string& name, const char* vendor, const char* model, bool partition = false) {
        fs::create_directories(dir / "sys" / "block" / name / "device");
        if (vendor) dir.write("sys/block/" + name + "/device/vendor", vendor);
        if (model) dir.write("sys/block/" + name + "/device/model", model);
        if (partition) dir.write("sys/block/" + name + "/partition", "1\n");
    }
    DeviceOpener opener() {
        return [this](const std::string& path) -> std::optional<DeviceGeometry> {
            opened.push_back(path);
            auto it = devices.find(path);
            if (it == devices.end()) return std::nullopt;
            return it->second;
        };
    }
    std::vector<DeviceInfo> list(std::string_view mountinfo) {
        dir.write("mountinfo", mountinfo);
        return assemble_devices(read_disks(dir / "sys"), read_mounts(dir / "mountinfo"), opener());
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
    "broken line without the separator\n"
    "45 28 8:3 / /short - ext4\n";

TEST(ListDevices, DisksThenVolumesWithTheirTexts) {
    FakeSystem sys;
    sys.disk("sdb", "ATA     ", "  Samsung SSD 860  \n");
    sys.disk("sda", "", "QEMU HARDDISK\n");  // no vendor text: no leading space
    sys.disk("nvme0n1", nullptr, "WDC PC SN530\n");
    sys.disk("sdc", " \n", nullptr);  // nothing at all: the fallback text
    sys.disk("sda1", nullptr, nullptr, true);
    sys.disk("loop0", nullptr, nullptr);
    sys.disk("ram0", nullptr, nullptr);
    sys.disk("zram0", nullptr, nullptr);
    for (const char* d : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/nvme0n1", "/dev/sda1", "/dev/sda2", "/dev/sdb1",
                          "/dev/sdc1", "/dev/sdd1"})
        sys.devices[d] = {1'000'000'000, 512};
    sys.devices["/dev/nvme0n1"].sector_size = 4096;
    sys.devices["/dev/loop0"] = {0, 512};  // an unattached loop device

    const auto list = sys.list(kMountinfo);
    struct Want {
        const char* path;
        const char* name;
        const char* model;
        bool whole;
    } const want[] = {
        {"/dev/nvme0n1", "nvme0n1", "WDC PC SN530", true},
        {"/dev/sda", "sda", "QEMU HARDDISK", true},
        {"/dev/sdb", "sdb", "ATA Samsung SSD 860", true},
        {"/dev/sdc", "sdc", "Disque", true},
        {"/dev/sda2", "/", "Volume monté", false},
        {"/dev/sda1", "/boot/efi", "Volume monté", false},
        {"/dev/sdb1", "/mnt/my disk", "Volume monté", false},
        {"/dev/sdc1", "/srv/back\\slash", "Volume monté", false},
        {"/dev/sdd1", "/srv/bad\xEF\xBF\xBD", "Volume monté", false},  // shown as text
    };
    ASSERT_EQ(list.size(), std::size(want));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(want[i].path);
        EXPECT_EQ(list[i].path, want[i].path);
        EXPECT_EQ(list[i].name, want[i].name);
        EXPECT_EQ(list[i].model, want[i].model);
        EXPECT_EQ(list[i].is_whole_disk, want[i].whole);
        EXPECT_FALSE(list[i].removable);
        EXPECT_EQ(list[i].size, 1'000'000'000u);
        EXPECT_EQ(list[i].sector_size, want[i].path == std::string("/dev/nvme0n1") ? 4096u : 512u);
    }
    // Partitions, ram disks and sources outside /dev are never even opened.
    for (const auto& p : sys.opened) {
        EXPECT_NE(p, "/dev/ram0");
        EXPECT_NE(p, "/dev/zram0");
        EXPECT_EQ(p.rfind("/dev/", 0), 0u);
    }
    // sda1 is opened once, as the volume at /boot/efi, not as a disk; sda2 once although mounted twice.
    EXPECT_EQ(std::count(sys.opened.begin(), sys.opened.end(), "/dev/sda1"), 1);
    EXPECT_EQ(std::count(sys.opened.begin(), sys.opened.end(), "/dev/sda2"), 1);
}

TEST(ListDevices, ListsAtMostThirtyTwoDisksAndTwentySixVolumes) {
    FakeSystem sys;
    std::string mountinfo;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "sd%02d", i);
        sys.disk(name, "V", "M");
        sys.devices[std::string("/dev/") + name] = {4096, 512};
        mountinfo += "1 1 8:1 / /m" + std::string(name) + " rw - ext4 /dev/" + name + " rw\n";
    }
    sys.disk("sd00x", "V", "M");  // cannot be opened: does not take a place
    const auto list = sys.list(mountinfo);
    ASSERT_EQ(list.size(), 32u + 26u);
    EXPECT_EQ(list[31].name, "sd31");
    EXPECT_EQ(list[32].name, "/msd00");
    EXPECT_EQ(list.back().name, "/msd25");
}

TEST(ListDevices, MissingSystemFoldersGiveAnEmptyList) {
    test::TempDir dir;
    EXPECT_TRUE(read_disks(dir / "none").empty());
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
    if (mounted) {
        EXPECT_EQ(std::system(("umount '" + mnt.string() + "'").c_str()), 0);
    }
    EXPECT_EQ(std::system(("losetup -d " + dev).c_str()), 0);

    for (const auto& d : list) EXPECT_GT(d.size, 0u) << d.path;  // unattached loop devices are left out
    const auto disk = std::find_if(list.begin(), list.end(), [&](const DeviceInfo& d) { return d.path == dev && d.is_whole_disk; });
    ASSERT_NE(disk, list.end()) << dev;
    EXPECT_EQ(disk->name, dev.substr(5));
    EXPECT_EQ(disk->size, 2u << 20);
    EXPECT_EQ(disk->sector_size, 512u);
    EXPECT_EQ(disk->model, "Disque");
    if (!mounted) MLR_MISSING_REQUIREMENT("the loop device could not be mounted here");
    const auto vol = std::find_if(list.begin(), list.end(), [&](const DeviceInfo& d) { return d.path == dev && !d.is_whole_disk; });
    ASSERT_NE(vol, list.end());
    EXPECT_EQ(vol->name, mnt.string());
    EXPECT_EQ(vol->model, "Volume monté");
    EXPECT_EQ(vol->size, 2u << 20);
}

}  // namespace
}  // namespace mlr
