// The undelete scan of a whole image, run by bench/undelete-bench, which makes
// the image and times the Sleuth Kit's fls on it in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/fs/volumes.hpp"
#include "core/source.hpp"

namespace {

void BM_ScanVolumes(benchmark::State& state) {
    const char* path = std::getenv("MLR_UNDELETE_IMAGE");
    if (!path) {
        state.SkipWithError("MLR_UNDELETE_IMAGE is not set (run bench/undelete-bench)");
        return;
    }
    std::size_t files = 0;
    for (auto _ : state) {
        auto source = mlr::Source::open(path);
        if (!source) {
            state.SkipWithError(source.error().message.c_str());
            return;
        }
        auto volumes = mlr::scan_volumes(*source);
        if (!volumes) {
            state.SkipWithError(volumes.error().message.c_str());
            return;
        }
        files = 0;
        for (const auto& v : *volumes) files += v.files.size();
        benchmark::DoNotOptimize(files);
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_ScanVolumes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
