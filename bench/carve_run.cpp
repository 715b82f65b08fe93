// Our side of bench/carve-bench: deep scan of one image with nested files
// skipped ("flat", as the application runs it by default) or kept ("nested"),
// then, when a destination is given, recovery into it of every hit ("all", as
// the application does when the user recovers everything) or only of the hits
// whose size was settled by the format's structure or its trailer and is at
// most 256 MiB ("settled"). CARVE_SKIP="zip,pdf" leaves rows out of the scan,
// to see what they cost. Prints one line of key=value figures.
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
    if (argc < 4) {
        std::fprintf(stderr, "usage: carve_run IMAGE ALIGNMENT flat|nested [OUT_DIR [settled|all]]\n");
        return 2;
    }
    auto src = mlr::Source::open(argv[1]);
    if (!src) {
        std::fprintf(stderr, "%s\n", src.error().message.c_str());
        return 1;
    }
    mlr::ScanOptions o;
    o.alignment = std::strtoull(argv[2], nullptr, 10);
    o.skip_nested = std::string(argv[3]) == "flat";
    if (const char* skip = std::getenv("CARVE_SKIP")) {
        const std::string left_out = std::string(",") + skip + ",";
        for (const auto& row : mlr::format_table())
            if (left_out.find("," + std::string(row.key) + ",") == std::string::npos)
                o.formats.insert(std::string(row.key));
    }
    const auto t0 = std::chrono::steady_clock::now();
    const auto scanned = mlr::deep_scan(*src, o);
    const auto t1 = std::chrono::steady_clock::now();
    if (scanned.stopped_by) {
        std::fprintf(stderr, "%s\n", scanned.stopped_by->message.c_str());
        return 1;
    }
    const auto* hits = &scanned.hits;
    constexpr std::uint64_t kMaxWritten = 256ull << 20;
    std::size_t kept = 0, capped = 0, big = 0;
    std::uint64_t capped_bytes = 0, big_bytes = 0;
    std::vector<mlr::Hit> chosen;
    std::uint64_t chosen_bytes = 0;
    const bool all = argc > 5 && std::string(argv[5]) == "all";
    for (const auto& h : *hits) {
        if (h.size_source == mlr::SizeSource::Capped) {
            ++capped, capped_bytes += h.size;
            if (!all) continue;
        } else if (h.size > kMaxWritten) {
            ++big, big_bytes += h.size;
            if (!all) continue;
        }
        chosen.push_back(h);
        chosen_bytes += h.size;
    }
    std::uint64_t written = 0;
    if (argc > 4) {
        auto rec = mlr::recover_hits(*src, chosen, argv[4], true, [](const mlr::ProgressUpdate&) { return true; });
        if (!rec) {
            std::fprintf(stderr, "%s\n", rec.error().message.c_str());
            return 1;
        }
        kept = rec->files.size();
        for (const auto& f : rec->files) written += f.size;
    }
    const auto t2 = std::chrono::steady_clock::now();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::printf(
        "hits=%zu capped=%zu capped_mib=%llu big=%zu big_mib=%llu chosen_mib=%llu kept=%zu kept_mib=%llu scan_s=%.3f recover_s=%.3f "
        "peak_kib=%ld\n",
        hits->size(), capped, static_cast<unsigned long long>(capped_bytes >> 20), big,
        static_cast<unsigned long long>(big_bytes >> 20),
        static_cast<unsigned long long>(chosen_bytes >> 20), kept, static_cast<unsigned long long>(written >> 20), secs(t0, t1), secs(t1, t2), ru.ru_maxrss);
    return 0;
}
