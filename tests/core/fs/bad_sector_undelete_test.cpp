// The undelete method over a real block device with bad sectors: the scan,
// the restore and the preview of every deleted file, with one bad page inside
// the data of one of them. Every other file comes back byte for byte; the
// damaged one keeps its length, with zeros where the medium could not be read,
// and its preview stops there.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs/restore.hpp"
#include "core/fs/volumes.hpp"
#include "core/source.hpp"
#include "support/bad_sector_device.hpp"
#include "support/fs_fixtures.hpp"
#include "support/mem_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/requirement.hpp"
#include "support/corpus.hpp"

namespace mlr {
namespace {

constexpr std::uint64_t kPage = 4096;

using test::first_range;

class BadSectorUndelete : public ::testing::TestWithParam<const char*> {};

TEST_P(BadSectorUndelete, EveryReadableFileComesBackAndTheBadPageBecomesZeros) {
    const std::vector<std::uint8_t> image = test::load_fs_image(GetParam());
    ASSERT_FALSE(image.empty());

    // What the scan finds on the whole image, read from memory.
    test::MemReader whole(image);
    auto clean = scan_volumes(whole);
    ASSERT_TRUE(clean.ok()) << clean.error().message;
    std::vector<DeletedFile> files;
    for (const VolumeScan& v : *clean) files.insert(files.end(), v.files.begin(), v.files.end());

    // The victim: a good file in one range, with a whole page of its own
    // inside it that no other file's range touches.
    const DeletedFile* victim = nullptr;
    std::uint64_t bad = 0;
    for (const DeletedFile& f : files) {  // (one medium may hold the same path in two volumes)
        const auto [at, len] = first_range(f);
        const std::uint64_t page = (at + kPage - 1) / kPage * kPage;
        if (f.health != Health::Good || len < 2 * kPage || page + kPage > at + len || len != f.size) continue;
        const bool shared = std::any_of(files.begin(), files.end(), [&](const DeletedFile& o) {
            const auto [oat, olen] = first_range(o);
            return &o != &f && oat < page + kPage && page < oat + olen;
        });
        if (shared) continue;
        victim = &f;
        bad = page;
        break;
    }
    ASSERT_NE(victim, nullptr) << "no file fit to carry the bad page";

    test::TempDir dir;
    const auto image_path = dir.write("disk.img", std::string(image.begin(), image.end()));
    test::BadSectorDevice device(image_path, {{bad, kPage}});
    if (device.path().empty()) MLR_MISSING_REQUIREMENT(device.why());
    auto source = Source::open(device.path());
    ASSERT_TRUE(source.ok()) << source.error().message;

    auto damaged = scan_volumes(*source);
    ASSERT_TRUE(damaged.ok()) << damaged.error().message;
    std::vector<DeletedFile> found;
    for (const VolumeScan& v : *damaged) found.insert(found.end(), v.files.begin(), v.files.end());
    ASSERT_EQ(found.size(), files.size());

    for (std::size_t i = 0; i < found.size(); ++i) {
        const DeletedFile& f = found[i];
        SCOPED_TRACE(test::path_of(f));
        ASSERT_EQ(test::path_of(f), test::path_of(files[i]));
        ASSERT_EQ(f.data, files[i].data);
        auto expected = read_file_data(whole, files[i], UINT64_MAX);
        ASSERT_TRUE(expected.ok());
        const bool is_victim = &files[i] == victim;
        const std::uint64_t cut = bad - first_range(f).first;  // the victim's bytes before the bad page
        if (is_victim) std::fill_n(expected->begin() + static_cast<std::ptrdiff_t>(cut), kPage, 0);

        auto restored = restore_file(*source, f, dir / "out");
        ASSERT_TRUE(restored.ok()) << restored.error().message;
        EXPECT_TRUE(test::read_bytes(*restored) == *expected) << "restored bytes differ";

        auto preview = read_file_data(*source, f, 8u << 20);
        ASSERT_TRUE(preview.ok());
        const std::size_t shown = is_victim ? cut : std::min<std::size_t>(expected->size(), 8u << 20);
        ASSERT_EQ(preview->size(), shown);
        EXPECT_TRUE(std::equal(preview->begin(), preview->end(), expected->begin()));
    }
    EXPECT_GT(device.refused_reads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BadSectorUndelete, ::testing::Values("mbr", "exfat/plain", "ntfs/ntfs512"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

}  // namespace
}  // namespace mlr
