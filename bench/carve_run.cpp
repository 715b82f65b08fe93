// Our side of bench/carve-bench: deep scan of one image, then, when a
// destination is given, recovery into it of every hit whose size was settled
// (by the format's structure or its trailer), or of every hit with "all".
// A capped hit runs to the format's maximum (up to 2 GiB for a video without
// a size finder), so recovering every one of them off a test image would
// write far more than the image holds. Prints one line of key=value figures.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/carver/deep_scan.hpp"
#include "core/carver/recover.hpp"
#include "core/source.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: carve_run IMAGE ALIGNMENT [OUT_DIR [settled|all]]\n");
        return 2;
    }
    auto src = mlr::Source::open(argv[1]);
    if (!src) {
        std::fprintf(stderr, "%s\n", src.error().message.c_str());
        return 1;
    }
    mlr::ScanOptions o;
    o.alignment = std::strtoull(argv[2], nullptr, 10);
    const auto t0 = std::chrono::steady_clock::now();
    auto hits = mlr::deep_scan(*src, o);
    const auto t1 = std::chrono::steady_clock::now();
    if (!hits) {
        std::fprintf(stderr, "%s\n", hits.error().message.c_str());
        return 1;
    }
    std::size_t kept = 0, capped = 0;
    std::uint64_t capped_bytes = 0;
    std::vector<mlr::Hit> chosen;
    const bool all = argc > 4 && std::string(argv[4]) == "all";
    for (const auto& h : *hits) {
        if (h.size_source == mlr::SizeSource::Capped) ++capped, capped_bytes += h.size;
        if (all || h.size_source != mlr::SizeSource::Capped) chosen.push_back(h);
    }
    if (argc > 3) {
        auto rec = mlr::recover_hits(*src, chosen, argv[3], true, [](const mlr::ProgressUpdate&) { return true; });
        if (!rec) {
            std::fprintf(stderr, "%s\n", rec.error().message.c_str());
            return 1;
        }
        kept = rec->size();
    }
    const auto t2 = std::chrono::steady_clock::now();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::printf("hits=%zu capped=%zu capped_mib=%llu kept=%zu scan_s=%.3f recover_s=%.3f peak_kib=%ld\n",
                hits->size(), capped, static_cast<unsigned long long>(capped_bytes >> 20), kept, secs(t0, t1),
                secs(t1, t2), ru.ru_maxrss);
    return 0;
}
