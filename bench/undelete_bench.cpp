// The undelete scan of a whole image, run by bench/undelete-bench, which makes
// the image and times the Sleuth Kit's fls on it in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/fs/shared_clusters.hpp"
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

// The judgement of deleted files that claim the same clusters, over as many
// files as a volume may list: each file overlaps its neighbours, a few share
// one large range, some have no written order. It must stay O(n log n).
void BM_JudgeSharedClusters(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<mlr::DeletedFile> files(n);
    std::vector<mlr::WrittenOrder> written(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t cluster = i % 97 == 0 ? 0 : i * 3;
        const std::uint64_t clusters = i % 97 == 0 ? 3 * n : 5;
        files[i].data = mlr::Contiguous{cluster * 4096, clusters * 4096};
        if (i % 11 != 0) written[i] = (i * 7919) % n;
    }
    for (auto _ : state) {
        for (auto& f : files) f.health = mlr::Health::Good;
        mlr::judge_shared_clusters(files, written, 4096);
        benchmark::DoNotOptimize(files.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_JudgeSharedClusters)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace
