// The whole undelete scan over any bytes taken as a whole disk.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/fs/volumes.hpp"
#include "support/mem_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mlr::test::MemReader disk(std::vector<std::uint8_t>(data, data + size));
    (void)mlr::scan_volumes(disk);
    return 0;
}
