// The whole undelete scan over any bytes taken as a whole disk (whose device
// reports 512- or 4096-byte sectors, as the first byte's lowest bit says),
// then the first bytes of every file it lists, as a preview reads them, and
// the allocation tables read again as a restore reads them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/fs/cluster_use.hpp"
#include "core/fs/restore.hpp"
#include "core/fs/volumes.hpp"
#include "support/mem_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t sector = size > 0 && (data[0] & 1) ? 4096 : 512;
    mlr::test::MemReader disk(std::vector<std::uint8_t>(data, data + size), sector);
    const auto volumes = mlr::scan_volumes(disk);
    if (!volumes) return 0;
    constexpr std::uint64_t kPreview = 4096;
    const mlr::ClusterUse now = mlr::ClusterUse::read(disk);
    for (const auto& volume : *volumes) {
        for (const auto& file : volume.files) {
            // Nothing was written between the two readings.
            if (mlr::taken_since(now, file)) __builtin_trap();
            const auto head = mlr::read_file_data(disk, file, kPreview);
            if (head && head->size() > kPreview) __builtin_trap();
        }
    }
    return 0;
}
