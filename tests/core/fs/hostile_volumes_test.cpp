// Volumes that fuzzing found hostile, kept as they were found (minimised):
// each must scan to an end without asking the medium for more than it holds.
// An oversized request is what turned these into hangs: a buffer of the
// declared size was made and cleared for every step of a walk.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs/exfat.hpp"
#include "core/fs/fat.hpp"
#include "core/fs/volumes.hpp"
#include "support/corpus.hpp"
#include "support/mem_reader.hpp"

namespace mlr {
namespace {

// Remembers the largest read asked of the medium.
class WatchedReader final : public ReadAt {
public:
    explicit WatchedReader(std::vector<std::uint8_t> data) : inner_(std::move(data)) {}
    Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        largest_ = std::max<std::uint64_t>(largest_, buf.size());
        return inner_.read_at(offset, buf);
    }
    std::uint64_t size() const override { return inner_.size(); }
    std::uint32_t sector_size() const override { return inner_.sector_size(); }
    std::uint64_t largest() const { return largest_; }

private:
    test::MemReader inner_;
    std::uint64_t largest_ = 0;
};

using Scanner = Result<VolumeScan> (*)(ReadAt&, std::uint64_t, std::uint64_t);

struct Hostile {
    const char* file;  // under tests/fixtures/regress/
    Scanner scan;      // the file system's own scanner
    const char* what;
};

const Hostile kHostile[] = {
    // FAT32 boot sector declaring 4096-byte sectors and 128 sectors per cluster,
    // the root folder a chain of 62 clusters that all lie past the medium's end.
    {"fat-huge-clusters-past-end.bin", fat_scan, "FAT: cluster chain past the end, 512 KiB clusters"},
    // exFAT boot sector declaring 32 MiB clusters, the root folder a chain of
    // 4,098 clusters past the medium's end, searched for the allocation bitmap, then walked.
    {"exfat-huge-clusters-past-end.bin", exfat_scan, "exFAT: root chain past the end, 32 MiB clusters"},
};

class HostileVolume : public ::testing::TestWithParam<Hostile> {
protected:
    std::vector<std::uint8_t> bytes() const {
        auto b = test::read_bytes(std::filesystem::path(MLR_FIXTURES) / "regress" / GetParam().file);
        EXPECT_FALSE(b.empty()) << GetParam().file;
        return b;
    }
};

TEST_P(HostileVolume, ScannerAsksNoMoreThanTheMediumHolds) {
    WatchedReader medium(bytes());
    (void)GetParam().scan(medium, 0, medium.size());
    EXPECT_LE(medium.largest(), medium.size()) << GetParam().what;
}

TEST_P(HostileVolume, WholeDiskScanAsksNoMoreThanTheMediumHolds) {
    WatchedReader medium(bytes());
    const auto volumes = scan_volumes(medium);
    EXPECT_TRUE(volumes.ok()) << GetParam().what;
    EXPECT_LE(medium.largest(), medium.size()) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Regress, HostileVolume, ::testing::ValuesIn(kHostile));

}  // namespace
}  // namespace mlr
