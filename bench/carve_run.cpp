// Our side of bench/carve-bench: deep scan of one image, then, when a
// destination is given, recovery into it of every hit whose size was settled
// (by the format's structure or its trailer), or of every hit with "all".
// A capped hit runs to the format's maximum (up to 2 GiB for a video without
// a size finder), so recovering every one of them off a test image would
// write far more than the image holds; so would a hit "settled" at gigabytes (a
// ZIP sized by the end record of a later archive): hits above 256 MiB are left
// out too and counted. CARVE_SKIP="zip,pdf" leaves rows out of the scan, to
// see what they cost. Prints one line of key=value figures.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/carver/deep_scan.hpp"
#include "core/carver/recover.hpp"
#include "core/format_spec.hpp"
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
    if (const char* skip = std::getenv("CARVE_SKIP")) {
        const std::string left_out = std::string(",") + skip + ",";
        for (const auto& row : mlr::format_table())
            if (left_out.find("," + std::string(row.key) + ",") == std::string::npos)
                o.formats.insert(std::string(row.key));
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto hits = mlr::deep_scan(*src, o);
    const auto t1 = std::chrono::steady_clock::now();
    if (!hits) {
        std::fprintf(stderr, "%s\n", hits.error().message.c_str());
        return 1;
    }
    constexpr std::uint64_t kMaxWritten = 256ull << 20;
    std::size_t kept = 0, capped = 0, big = 0;
    std::uint64_t capped_bytes = 0, big_bytes = 0;
    std::vector<mlr::Hit> chosen;
    const bool all = argc > 4 && std::string(argv[4]) == "all";
    for (const auto& h : *hits) {
        if (h.size_source == mlr::SizeSource::Capped) {
            ++capped, capped_bytes += h.size;
            if (!all) continue;
        } else if (h.size > kMaxWritten) {
            ++big, big_bytes += h.size;
            if (!all) continue;
        }
        chosen.push_back(h);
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
    std::printf(
        "hits=%zu capped=%zu capped_mib=%llu big=%zu big_mib=%llu kept=%zu scan_s=%.3f recover_s=%.3f peak_kib=%ld\n",
        hits->size(), capped, static_cast<unsigned long long>(capped_bytes >> 20), big,
        static_cast<unsigned long long>(big_bytes >> 20), kept, secs(t0, t1), secs(t1, t2), ru.ru_maxrss);
    return 0;
}
