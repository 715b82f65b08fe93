// The deep scan over any bytes taken as a whole medium, with small chunks so
// that magics and candidates fall across chunk seams. The first 8 bytes choose
// the options (and whether the helpers read the medium themselves, as from an
// image file); the rest is the medium.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/carver/deep_scan.hpp"
#include "core/carver/signature_scanner.hpp"
#include "support/mem_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    static mlr::SignatureScanner scanner = mlr::build_scanner(mlr::ScanOptions{});
    mlr::ScanOptions options;
    options.chunk_size = mlr::kMinScanChunk * (1 + data[0] % 4);
    static constexpr std::uint64_t kAlignments[] = {0, 1, 512, 4096};
    options.alignment = kAlignments[data[1] % 4];
    options.skip_nested = data[2] & 1;
    options.max_results = data[3] % 8;
    options.start = data[4] * 512u;
    if (data[5] != 0) options.end = data[5] * 4096u;
    mlr::test::MemReader medium(std::vector<std::uint8_t>(data + 8, data + size));
    if (data[6] & 1) medium.offer_parallel_readers();
    const auto found = mlr::scan_hits(scanner, medium, options, {});
    for (const auto& hit : found.hits) {
        // Every hit starts on the medium, within the range asked.
        if (hit.offset < options.start || hit.offset >= medium.size()) __builtin_trap();
    }
    return 0;
}
