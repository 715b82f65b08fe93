// Partition tables of any bytes taken as a whole disk.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/fs/partitions.hpp"
#include "support/mem_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mlr::test::MemReader disk(std::vector<std::uint8_t>(data, data + size));
    (void)mlr::list_partitions(disk);
    return 0;
}
