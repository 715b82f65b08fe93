// The fat scanner on its own over any bytes taken as one volume.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/fs/fat.hpp"
#include "support/mem_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mlr::test::MemReader volume(std::vector<std::uint8_t>(data, data + size));
    (void)mlr::fat_scan(volume, 0, volume.size());
    return 0;
}
