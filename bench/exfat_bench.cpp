// The exFAT scanner over a real volume image named by MLR_EXFAT_BENCH_IMAGE
// (bench/exfat-bench makes one), read through a Source as the application
// does; the peer is the Sleuth Kit's `fls -r -d -p` over the same image, in
// the same process run. Both skip when no image is given.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/fs/exfat.hpp"
#include "core/source.hpp"

namespace {

const char* bench_image() { return std::getenv("MLR_EXFAT_BENCH_IMAGE"); }

void BM_ExfatScan(benchmark::State& state) {
    const char* path = bench_image();
    if (!path) return state.SkipWithError("MLR_EXFAT_BENCH_IMAGE not set");
    std::size_t files = 0;
    for (auto _ : state) {
        auto source = mlr::Source::open(path);
        if (!source) return state.SkipWithError(source.error().message.c_str());
        auto scan = mlr::exfat_scan(*source, 0, source->size());
        if (!scan) return state.SkipWithError(scan.error().message.c_str());
        files = scan->files.size();
        benchmark::DoNotOptimize(files);
    }
    state.counters["files"] = static_cast<double>(files);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
}
BENCHMARK(BM_ExfatScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExfatFlsPeer(benchmark::State& state) {
    const char* path = bench_image();
    if (!path) return state.SkipWithError("MLR_EXFAT_BENCH_IMAGE not set");
    const std::string cmd = std::string("fls -f exfat -r -d -p '") + path + "' > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("fls failed");
}
BENCHMARK(BM_ExfatFlsPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
