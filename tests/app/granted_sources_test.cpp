// Media opened as the user may: directly where the system lets it, a device
// through the authority otherwise, once per device for the whole run.
#include "app/granted_sources.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/medium_identity.hpp"
#include "support/loop_medium.hpp"

#include "tests/app/ops/ops_app.hpp"
#include "tests/app/support/system_disks.hpp"

namespace mlr::app {
namespace {

using testing::AsNobody;
using testing::LoopImage;
using testing::TempDir;

// Hands over copies of a descriptor opened beforehand as root (as the real
// service, which runs as root), or refuses.
class FakeAuthority final : public DeviceAuthority {
public:
    Result<UniqueFd> open_for_reading(const std::string& path) override {
        asked.push_back(path);
        if (refusal) return *refusal;
        const int fd = ::fcntl(held.get(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return Error::from_errno(errno);
        return UniqueFd(fd);
    }
    UniqueFd held;
    std::optional<Error> refusal;
    std::vector<std::string> asked;
};

std::string read_text(ReadAt& r, std::uint64_t offset, std::size_t n) {
    std::vector<std::uint8_t> buf(n);
    auto got = r.read_at(offset, buf);
    return got ? std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got)) : "<error>";
}

TEST(GrantedSources, OpensDirectlyWhereAllowedAndAsksOncePerDeviceOtherwise) {
    if (::geteuid() != 0) return testing::missing("becoming another user and attaching loop devices need root");
    TempDir tmp;
    std::vector<std::uint8_t> image(1 << 20, 'z');
    std::copy_n("disque lu", 9, image.begin() + 4096);
    testing::write_file(tmp / "disk.img", image);
    testing::write_file(tmp / "free.img", {'o', 'k'});
    testing::write_file(tmp / "closed.img", {'n', 'o'});
    std::filesystem::permissions(tmp.path(), std::filesystem::perms::all);
    std::filesystem::permissions(tmp / "free.img", std::filesystem::perms::all);
    std::filesystem::permissions(tmp / "closed.img", std::filesystem::perms::none);
    LoopImage loop(tmp / "disk.img");
    if (loop.device().empty()) return testing::missing("no loop device can be attached here");
    std::filesystem::create_symlink(loop.device(), tmp / "same-disk");

    FakeAuthority authority;
    authority.held.reset(::open(loop.device().c_str(), O_RDONLY | O_CLOEXEC));
    GrantedSources sources(authority);
    {
        auto as_root = sources.open(loop.device());  // root opens it itself
        ASSERT_TRUE(as_root.ok());
        EXPECT_EQ(read_text(**as_root, 4096, 9), "disque lu");
        EXPECT_TRUE(authority.asked.empty());
    }
    AsNobody nobody;
    ASSERT_TRUE(nobody.active());

    auto free_file = sources.open((tmp / "free.img").string());
    ASSERT_TRUE(free_file.ok());
    auto closed = sources.open((tmp / "closed.img").string());
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().kind, ErrorKind::PermissionDenied);
    EXPECT_TRUE(authority.asked.empty()) << "an image file is never asked for";

    // Every open of the device, by any of its names, reads through the one descriptor handed over.
    std::vector<std::unique_ptr<ReadAt>> opened;
    for (const std::string& path : {loop.device(), (tmp / "same-disk").string(), loop.device()}) {
        auto s = sources.open(path);
        ASSERT_TRUE(s.ok()) << path << ": " << s.error().message;
        EXPECT_EQ((*s)->size(), image.size());
        EXPECT_EQ((*s)->sector_size(), 512u);
        opened.push_back(std::move(s).value());
    }
    opened.erase(opened.begin());  // one gone, the others read on
    for (auto& s : opened) EXPECT_EQ(read_text(*s, 4096, 9), "disque lu");
    EXPECT_EQ(authority.asked, std::vector<std::string>{loop.device()});
}

// A disk whose MBR holds two partitions of `sectors` each, from sector 2048
// on, each with its own text at its byte 4096; 1 MiB free after them.
std::vector<std::uint8_t> two_partition_disk(std::uint32_t sectors = 2048) {
    std::vector<std::uint8_t> image((std::size_t{2048} * 2 + 2 * sectors) * 512, 0);
    const struct {
        std::uint32_t first, count;
        const char* text;
    } parts[] = {{2048, sectors, "première"}, {2048 + sectors, sectors, "deuxième"}};
    for (std::size_t i = 0; i < 2; ++i) {
        std::uint8_t* entry = image.data() + 446 + 16 * i;
        entry[4] = 0x83;
        for (int b = 0; b < 4; ++b) {
            entry[8 + b] = static_cast<std::uint8_t>(parts[i].first >> (8 * b));
            entry[12 + b] = static_cast<std::uint8_t>(parts[i].count >> (8 * b));
        }
        std::copy_n(parts[i].text, 9, image.begin() + parts[i].first * 512 + 4096);
    }
    image[510] = 0x55;
    image[511] = 0xAA;
    return image;
}

TEST(GrantedSources, OneGrantOfADiskCoversItsPartitionsWhicheverComesFirst) {
    if (::geteuid() != 0) return testing::missing("becoming another user and attaching loop devices need root");
    TempDir tmp;
    testing::write_file(tmp / "disk.img", two_partition_disk());
    LoopImage loop(tmp / "disk.img", 2);
    if (loop.device().empty()) return testing::missing("no loop device with partitions can be attached here");
    const std::string disk = loop.device(), first = disk + "p1", second = disk + "p2";

    for (const auto& order : {std::vector{disk, first, second}, std::vector{second, disk, first}}) {
        SCOPED_TRACE(order.front());
        FakeAuthority authority;
        authority.held.reset(::open(disk.c_str(), O_RDONLY | O_CLOEXEC));
        GrantedSources sources(authority);
        AsNobody nobody;
        ASSERT_TRUE(nobody.active());
        std::map<std::string, std::unique_ptr<ReadAt>> opened;
        for (const std::string& path : order) {
            auto s = sources.open(path);
            ASSERT_TRUE(s.ok()) << path << ": " << s.error().message;
            opened[path] = std::move(s).value();
        }
        // The disk is asked for, once, even when a partition comes first.
        EXPECT_EQ(authority.asked, std::vector<std::string>{disk});
        EXPECT_EQ(opened[disk]->size(), 4u << 20);
        EXPECT_EQ(read_text(*opened[disk], 2048 * 512 + 4096, 9), "première");
        for (const auto& [path, text] : {std::pair{first, "première"}, std::pair{second, "deuxième"}}) {
            ReadAt& part = *opened[path];
            EXPECT_EQ(part.size(), 1u << 20) << path;
            EXPECT_EQ(part.sector_size(), 512u);
            EXPECT_EQ(read_text(part, 4096, 9), text) << path;
            // Nothing past the partition's end, though the disk goes on.
            EXPECT_EQ(read_text(part, (1 << 20) - 4, 9).size(), 4u) << path;
            EXPECT_EQ(read_text(part, 1 << 20, 9), "") << path;
        }
    }
}

// A partition read through its disk's descriptor is known as one opened
// itself: by its place on the disk and the file system it holds, which a
// mount, a write and an unmount leave as it was.
TEST(GrantedSources, APartitionReadThroughItsDiskIsKnownByItsPlaceAndItsVolume) {
    if (::geteuid() != 0) return testing::missing("becoming another user and attaching loop devices need root");
    TempDir tmp;
    testing::write_file(tmp / "disk.img", two_partition_disk(8192));  // two of 4 MiB, exFAT's least
    LoopImage loop(tmp / "disk.img", 2);
    if (loop.device().empty()) return testing::missing("no loop device with partitions can be attached here");
    const std::string disk = loop.device(), first = disk + "p1", second = disk + "p2";
    for (const std::string& part : {first, second})
        if (!test::run_command("mkfs.exfat '" + part + "' >/dev/null")) return testing::missing("mkfs.exfat is missing");

    FakeAuthority authority;
    authority.held.reset(::open(disk.c_str(), O_RDONLY | O_CLOEXEC));
    GrantedSources sources(authority);
    const auto identity_of = [&](const std::string& path) {
        AsNobody nobody;
        EXPECT_TRUE(nobody.active());
        auto s = sources.open(path);
        EXPECT_TRUE(s.ok()) << path;
        return s ? identify_medium(**s) : MediumIdentity{};
    };
    const MediumIdentity analysed = identity_of(first);
    EXPECT_EQ(analysed.holder, MediumHolder::device);
    EXPECT_EQ(analysed.offset, 1u << 20);
    ASSERT_EQ(analysed.volumes.size(), 1u);
    EXPECT_EQ(analysed.volumes[0].offset, 0u);
    EXPECT_EQ(analysed.volumes[0].type, "exfat");
    EXPECT_FALSE(analysed.volumes[0].uuid.empty());
    // The other partition, of the same size on the same disk, is another medium.
    EXPECT_EQ(compare_media(analysed, identity_of(second)).change, MediumChange::device);

    {
        test::Mounted mounted("mount.exfat-fuse", first, tmp / "point");
        if (!mounted.ok()) return testing::missing("mount.exfat-fuse cannot mount here");
        std::ofstream(mounted.path() / "nouveau.bin", std::ios::binary) << std::string(3 << 20, 'n');
        ASSERT_TRUE(mounted.unmount());
    }
    const MediumIdentity now = identity_of(first);
    EXPECT_EQ(compare_media(analysed, now).change, MediumChange::none);
    EXPECT_TRUE(written_since(analysed, now));
    EXPECT_EQ(authority.asked, std::vector<std::string>{disk});
}

TEST(GrantedSources, ARefusalIsReturnedAndNotKept) {
    if (::geteuid() != 0) return testing::missing("becoming another user and attaching loop devices need root");
    TempDir tmp;
    testing::write_file(tmp / "disk.img", std::vector<std::uint8_t>(1 << 20, 'z'));
    LoopImage loop(tmp / "disk.img");
    if (loop.device().empty()) return testing::missing("no loop device can be attached here");
    FakeAuthority authority;
    authority.refusal = Error::make(ErrorKind::PermissionDenied, device_refusal::dismissed);
    GrantedSources sources(authority);
    AsNobody nobody;
    ASSERT_TRUE(nobody.active());
    for (int i = 0; i < 2; ++i) {
        auto s = sources.open(loop.device());
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().id, device_refusal::dismissed.id);
    }
    EXPECT_EQ(authority.asked.size(), 2u);
}

}  // namespace
}  // namespace mlr::app
