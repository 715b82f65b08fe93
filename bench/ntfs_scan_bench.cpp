// The undelete scan (scan_volumes, which hands the NTFS volume to ntfs_scan) over the image that bench/undelete-bench-ntfs builds (path in
// MLR_NTFS_BENCH_IMAGE); that script also times the Sleuth Kit's `fls -r -d`
// on the same image in the same run and prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/fs/volumes.hpp"
#include "core/source.hpp"

namespace {

void BM_NtfsScanImage(benchmark::State& state) {
    const char* path = std::getenv("MLR_NTFS_BENCH_IMAGE");
    if (!path) {
        state.SkipWithError("MLR_NTFS_BENCH_IMAGE is not set (bench/undelete-bench-ntfs sets it)");
        return;
    }
    auto source = mlr::Source::open(path);
    if (!source) {
        state.SkipWithError(source.error().message.c_str());
        return;
    }
    std::size_t files = 0;
    for (auto _ : state) {
        auto scan = mlr::scan_volumes(*source);
        if (!scan || scan->size() != 1 || scan->front().fs != mlr::FsKind::NTFS) {
            state.SkipWithError("the image is not one NTFS volume");
            return;
        }
        files = scan->front().files.size();
        benchmark::DoNotOptimize(scan);
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_NtfsScanImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
