// Partition tables of any bytes taken as a whole disk, whose device reports
// 512- or 4096-byte sectors (the first byte's lowest bit says which).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/volume_system/partitions.hpp"
#include "support/mem_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t sector = size > 0 && (data[0] & 1) ? 4096 : 512;
    mlr::test::MemReader disk(std::vector<std::uint8_t>(data, data + size), sector);
    (void)mlr::list_partitions(disk);
    return 0;
}
