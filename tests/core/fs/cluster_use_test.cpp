// What the allocation tables say of a deleted file's clusters, at its finding
// and again later: on the committed images nothing was written since, and on
// a FAT written by mtools after its analysis exactly the files whose bytes
// changed are found taken.
#include "core/fs/cluster_use.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "core/fs/restore.hpp"
#include "core/fs/volumes.hpp"
#include "core/source.hpp"
#include "support/corpus.hpp"
#include "support/fs_fixtures.hpp"
#include "support/mem_reader.hpp"
#include "support/requirement.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

TEST(ClusterUse, NothingWrittenSinceTheAnalysisTakesNothing) {
    for (const char* name : {"fat12", "fat16", "fat32", "gpt", "mbr", "exfat/plain", "exfat/partitioned",
                             "ntfs/ntfs512", "ntfs/ntfs4k"}) {
        SCOPED_TRACE(name);
        test::MemReader medium(test::load_fs_image(name));
        ASSERT_GT(medium.size(), 0u);
        auto volumes = scan_volumes(medium);
        ASSERT_TRUE(volumes.ok());
        const ClusterUse now = ClusterUse::read(medium);
        std::size_t told = 0;
        for (const VolumeScan& v : *volumes)
            for (const DeletedFile& f : v.files) {
                told += f.clusters_in_use.has_value();
                // The tables found its clusters free: none counted in use
                // (a file still in a recycle bin has them in use, and is Good).
                if (f.origin == Origin::Deleted && f.health == Health::Good && f.clusters_in_use) {
                    EXPECT_EQ(*f.clusters_in_use, 0u) << f.name;
                }
                EXPECT_FALSE(taken_since(now, f)) << f.name;
            }
        EXPECT_GT(told, 0u);
    }
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

TEST(ClusterUse, AFatWrittenSinceTheAnalysisTellsTheFilesWrittenOver) {
    test::TempDir tmp;
    const auto image = tmp / "cle.img";
    MLR_REQUIRE(run("mkfs.vfat -C -F 16 '" + image.string() + "' 40960"), "mkfs.vfat is missing");
    std::map<std::string, std::vector<std::uint8_t>> originals;
    for (unsigned i = 0; i < 6; ++i) {
        const std::string name = "PHOTO" + std::to_string(i) + ".BIN";
        originals[name] = test::noise(64 * 1024, i + 1);
        std::ofstream(tmp / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(originals[name].data()), originals[name].size());
        MLR_REQUIRE(run("mcopy -i '" + image.string() + "' '" + (tmp / name).string() + "' ::"), "mtools is missing");
    }
    for (const auto& [name, bytes] : originals) ASSERT_TRUE(run("mdel -i '" + image.string() + "' ::" + name));

    std::vector<DeletedFile> found;
    {
        auto medium = Source::open(image.string());
        ASSERT_TRUE(medium.ok());
        auto volumes = scan_volumes(*medium);
        ASSERT_TRUE(volumes.ok());
        for (const VolumeScan& v : *volumes)
            for (const DeletedFile& f : v.files) found.push_back(f);
    }
    ASSERT_EQ(found.size(), originals.size());

    // A new file over the free clusters the deleted ones left (FAT16: no
    // hint of where the last file ended, mtools takes the first free ones).
    const auto big = test::noise(200 * 1024, 99);
    std::ofstream(tmp / "NEW.BIN", std::ios::binary).write(reinterpret_cast<const char*>(big.data()), big.size());
    ASSERT_TRUE(run("mcopy -i '" + image.string() + "' '" + (tmp / "NEW.BIN").string() + "' ::"));

    auto medium = Source::open(image.string());
    ASSERT_TRUE(medium.ok());
    const ClusterUse now = ClusterUse::read(*medium);
    std::size_t taken = 0;
    for (const DeletedFile& f : found) {
        auto bytes = read_file_data(*medium, f, f.size);
        ASSERT_TRUE(bytes.ok());
        // A deleted short entry has lost its first letter.
        const auto original = std::find_if(originals.begin(), originals.end(), [&](const auto& o) {
            return f.name.size() == o.first.size() && f.name.substr(1) == o.first.substr(1);
        });
        ASSERT_NE(original, originals.end()) << f.name;
        // Taken exactly where the bytes are no longer the analysed ones.
        EXPECT_EQ(taken_since(now, f), *bytes != original->second) << f.name;
        taken += taken_since(now, f);
    }
    EXPECT_GE(taken, 1u);
}

}  // namespace
}  // namespace mlr
