// The identity of real media through what happens to a stick: each file
// system made by its own tool on a loop device, mounted by its own driver,
// written, unmounted, the device detached and attached again; and another
// medium of the same size made the same way, which is refused by what
// differs.
#include <gtest/gtest.h>

#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/medium_identity.hpp"
#include "core/source.hpp"
#include "support/loop_medium.hpp"
#include "support/requirement.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

constexpr std::uint64_t kImageSize = 24ull << 20;

bool make_image(const std::filesystem::path& image, const std::string& mkfs) {
    std::filesystem::remove(image);
    { std::ofstream(image).close(); }
    std::filesystem::resize_file(image, kImageSize);
    return test::run_command(mkfs + " '" + image.string() + "' >/dev/null").has_value();
}

MediumIdentity identity_of(const std::string& device) {
    auto source = Source::open(device);
    EXPECT_TRUE(source.ok()) << device;
    if (!source) return {};
    return identify_medium(*source);
}

void write_file(const std::filesystem::path& path, std::size_t size, char fill) {
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

TEST(MediumIdentityOnMedia, TheSameStickThroughMountsWritesAndReplugsAndAnotherOneRefused) {
    const struct {
        const char* fs;       // as blkid names it
        const char* mkfs;     // the file system's own tool
        const char* mount;    // its own driver
    } cases[] = {
        {"exfat", "mkfs.exfat", "mount.exfat-fuse"},
        {"ntfs", "mkntfs --quick --force", "ntfs-3g"},
        {"ext4", "mkfs.ext4 -q -F", "mount -t ext4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fs);
        test::TempDir tmp;
        const auto image = tmp / "cle.img";
        const auto other = tmp / "autre.img";
        MLR_REQUIRE(make_image(image, c.mkfs), std::string(c.mkfs) + " is missing");
        test::LoopAttachment loop(image);
        MLR_NEED_LOOP(loop);

        const MediumIdentity analysed = identity_of(loop.path());
        ASSERT_EQ(analysed.volumes.size(), 1u);
        EXPECT_EQ(analysed.volumes[0].type, c.fs);
        EXPECT_FALSE(analysed.volumes[0].uuid.empty());
        EXPECT_EQ(analysed.holder, MediumHolder::device);

        {
            test::Mounted mounted(c.mount, loop.path(), tmp / "point");
            MLR_REQUIRE(mounted.ok(), std::string(c.mount) + " cannot mount here");
            write_file(mounted.path() / "nouveau.bin", 3 << 20, 'n');
            ::sync();
            // Mounted and written: the system keeps it, it is still that disk.
            EXPECT_EQ(compare_media(analysed, identity_of(loop.path())).change, MediumChange::none) << "mounted";
            ASSERT_TRUE(mounted.unmount());
        }
        const MediumIdentity unmounted = identity_of(loop.path());
        EXPECT_EQ(compare_media(analysed, unmounted).change, MediumChange::none) << "unmounted";
        EXPECT_TRUE(written_since(analysed, unmounted)) << "3 MiB written over a 24 MiB medium";

        // Unplugged and plugged back in: the same node, the same number.
        MLR_REQUIRE(loop.attach_again(image), "the loop device was taken meanwhile");
        EXPECT_EQ(compare_media(analysed, identity_of(loop.path())).change, MediumChange::none) << "attached again";

        // Another stick of the same size, formatted by the same tool (in
        // another second: mkntfs draws its serial from the clock's).
        for (int tries = 0; tries < 3; ++tries) {
            ASSERT_TRUE(make_image(other, c.mkfs));
            const auto serial = test::run_command("blkid -p -s UUID -o value '" + other.string() + "'");
            if (serial && serial->find(analysed.volumes[0].uuid) == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        }
        MLR_REQUIRE(loop.attach_again(other), "the loop device was taken meanwhile");
        const MediumIdentity now = identity_of(loop.path());
        const MediumDifference d = compare_media(analysed, now);
        EXPECT_EQ(d.change, MediumChange::volumes);
        ASSERT_TRUE(d.analysed_volume && d.now_volume);
        EXPECT_EQ(d.analysed_volume->uuid, analysed.volumes[0].uuid);
        EXPECT_EQ(d.now_volume->type, c.fs);
        EXPECT_NE(d.now_volume->uuid, d.analysed_volume->uuid);
    }
}

// A partitioned disk is its table's identifier and its partitions, and the
// file systems inside them: a disk partitioned again the same way is another.
TEST(MediumIdentityOnMedia, APartitionTableAndTheVolumesInsideItIdentifyTheDisk) {
    test::TempDir tmp;
    const auto disk = tmp / "disque.img";
    const auto volume = tmp / "volume.img";
    {
        std::ofstream(disk).close();
        std::filesystem::resize_file(disk, kImageSize);
        std::ofstream(volume).close();
        std::filesystem::resize_file(volume, 16ull << 20);
    }
    const std::string table = "label: gpt\nstart=2048, size=32768, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";
    const auto partition = [&](const std::string& layout) {
        return test::run_command("printf '" + layout + "' | sfdisk --quiet '" + disk.string() + "'").has_value();
    };
    MLR_REQUIRE(partition(table), "sfdisk is missing");
    MLR_REQUIRE(test::run_command("mkfs.exfat '" + volume.string() + "' >/dev/null &&  dd if='" + volume.string() +
                                  "' of='" + disk.string() + "' bs=1M seek=1 conv=notrunc status=none")
                    .has_value(),
                "mkfs.exfat is missing");

    auto source = Source::open(disk.string());
    ASSERT_TRUE(source.ok());
    const MediumIdentity analysed = identify_medium(*source);
    EXPECT_EQ(analysed.holder, MediumHolder::file);
    EXPECT_EQ(analysed.table_type, "gpt");
    EXPECT_FALSE(analysed.table_id.empty());
    ASSERT_EQ(analysed.partitions.size(), 1u);
    EXPECT_EQ(analysed.partitions[0].start, 1u << 20);
    EXPECT_EQ(analysed.partitions[0].size, 16u << 20);
    EXPECT_EQ(analysed.partitions[0].type, "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7");
    ASSERT_EQ(analysed.volumes.size(), 1u);
    EXPECT_EQ(analysed.volumes[0].type, "exfat");
    EXPECT_EQ(analysed.volumes[0].offset, 1u << 20);
    EXPECT_TRUE(analysed.carries_identifiers());

    // The same file, partitioned again: a new disk identifier.
    ASSERT_TRUE(partition(table));
    EXPECT_EQ(compare_media(analysed, identify_medium(*source)).change, MediumChange::partition_table);
}

}  // namespace
}  // namespace mlr
