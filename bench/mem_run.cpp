// The program's own memory over analyses in a row, without a window:
//   mem_run IMAGE [N]   N deep scans (5 by default) through the command
//                       handler, each result handled as the window does it
//                       (cut into lines, kept, fetched in runs of 1 MiB until
//                       empty, freed, allocator trimmed); after each, prints
//                       its time (scan and result text), the pages faulted
//                       in, RSS and PSS and the allocator's own count of
//                       what is in use, what it keeps free and what it has
//                       mapped.
// Set up as the program is (app/platform/allocator.hpp); MLR_ALLOCATOR_DEFAULT=1
// leaves the C library's default, to compare. MLR_MALLOC_INFO=1 also prints
// malloc_info() after the last analysis.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/application.hpp"
#include "app/platform/allocator.hpp"
#include "bench/headless_program.hpp"
#include "shell/page_resources.hpp"
#include "shell/payload_pieces.hpp"

namespace {

// What the window's event side does with a large payload (PageEvents::emit):
// cut into lines and kept until the page has fetched it all. Keeps the path.
class WindowLikeSink final : public mlr::bench::WaitingSink {
public:
    mlr::shell::PageResources resources;

private:
    std::string keep(std::string payload) override {
        if (payload.size() < 256 * 1024) return {};
        std::string lines = mlr::shell::payload_in_pieces(payload, 16 * 1024);
        payload = std::string();
        return resources.put(std::move(lines));
    }
};

// A field of /proc/self/smaps_rollup, in KiB.
long rollup_kib(const std::string& field) {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string name;
    long value = 0;
    while (in >> name) {
        if (name == field + ":") {
            in >> value;
            return value;
        }
        in.ignore(1 << 12, '\n');
    }
    return -1;
}

// Pages the process has faulted in so far: memory given back is faulted in
// again when it is used again.
long faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

void print_memory(const char* when, double seconds, long faulted) {
    const struct mallinfo2 m = mallinfo2();
    constexpr double kMiB = 1024.0 * 1024.0;
    std::printf("%-12s %5.2f s %6ld faults  RSS %6.1f MiB (huge pages %5.1f MiB)  PSS %6.1f MiB | "
                "heap in use %6.1f MiB, kept free %6.1f MiB (arenas hold %6.1f MiB), mapped blocks %3zu = %6.1f MiB\n",
                when, seconds, faulted, rollup_kib("Rss") / 1024.0, rollup_kib("AnonHugePages") / 1024.0,
                rollup_kib("Pss") / 1024.0, double(m.uordblks) / kMiB, double(m.fordblks) / kMiB, double(m.arena) / kMiB,
                m.hblks, double(m.hblkhd) / kMiB);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mem_run IMAGE [N]\n");
        return 2;
    }
    if (!std::getenv("MLR_ALLOCATOR_DEFAULT")) mlr::app::set_up_allocator();
    const std::string image = argv[1];
    const int n = argc > 2 ? std::atoi(argv[2]) : 5;
    WindowLikeSink sink;
    mlr::bench::NoDialogs dialogs;
    mlr::bench::NoOpener opener;
    auto handler = mlr::app::make_application({&sink, &dialogs, &opener});
    print_memory("at start", 0.0, faults());
    for (int k = 1; k <= n; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        const long f0 = faults();
        mlr::bench::invoke(*handler, "start_scan", "{\"target\":\"" + image + "\",\"categories\":[],\"alignment\":0,\"nested\":false}");
        const std::string path = sink.wait("scan-done", std::size_t(k));
        std::size_t bytes = 0;
        while (auto run = sink.resources.take(path, 1024 * 1024)) {
            if (run->empty()) break;
            bytes += run->size();
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
        malloc_trim(0);
        char when[32];
        std::snprintf(when, sizeof when, "analysis %d", k);
        print_memory(when, took.count(), faults() - f0);
        if (k == 1) std::printf("             (result text %.1f MiB)\n", double(bytes) / (1024.0 * 1024.0));
    }
    if (std::getenv("MLR_MALLOC_INFO")) malloc_info(0, stdout);
    return 0;
}
