// Every validator, size finder and refiner of the format table over any bytes,
// with the candidate starting at a chosen offset and cut at a chosen limit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/format_spec.hpp"
#include "support/mem_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const std::vector<mlr::FormatSpec> table = mlr::format_table();
    const std::uint64_t base = data[0] % 8;
    mlr::test::MemReader medium(std::vector<std::uint8_t>(data + 1, data + size));
    const std::uint64_t avail = medium.size() > base ? medium.size() - base : 0;
    for (const auto& row : table) {
        mlr::ProbeCtx ctx(medium, base, avail);
        if (row.validate_fn) (void)row.validate_fn(ctx);
        if (row.size_fn) (void)row.size_fn(ctx);
        if (row.ext_fn) (void)row.ext_fn(ctx);
    }
    return 0;
}
