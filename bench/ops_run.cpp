// What the application path adds to the engines, measured in one run:
//   ops_run carve IMAGE OUT_DIR   deep scan + recovery of every hit through the
//                                 command handler, against the engine calls alone
//   ops_run undelete IMAGE        undelete through the command handler (rows
//                                 built and serialised) against scan_volumes alone
//   ops_run payload N             peak memory of building the "scan-done"
//                                 payload of N hits (run it in its own process)
// Prints the best times of each side, taken in turns, and the ratios.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/application.hpp"
#include "app/platform/allocator.hpp"
#include "app/ops/scan_rows.hpp"
#include "app/ops/undelete_rows.hpp"
#include "bench/headless_program.hpp"
#include "core/carver/deep_scan.hpp"
#include "core/carver/recover.hpp"
#include "core/fs/volumes.hpp"
#include "core/source.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using mlr::bench::invoke;
using mlr::bench::NoDialogs;
using mlr::bench::NoOpener;
using mlr::bench::WaitingSink;

// Processor time of the whole process (every thread, user and system).
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Cost {
    double wall = 1e300;
    double cpu = 1e300;
};

Cost cost(const std::function<void()>& run) {
    const auto t0 = Clock::now();
    const double c0 = cpu_seconds();
    run();
    return {std::chrono::duration<double>(Clock::now() - t0).count(), cpu_seconds() - c0};
}

struct Times {
    Cost app;
    Cost engine;
};

// The best of `rounds` runs of each, taken in turns, so that a busy spell of
// a shared machine falls on both sides alike. Processor time is given beside
// the wall time: other people's load stretches it much less.
Times best_in_turns(const std::function<void()>& app, const std::function<void()>& engine, int rounds) {
    Times best;
    const auto keep = [](Cost& kept, const Cost& c) {
        kept.wall = std::min(kept.wall, c.wall);
        kept.cpu = std::min(kept.cpu, c.cpu);
    };
    for (int i = 0; i < rounds; ++i) {
        keep(best.app, cost(app));
        keep(best.engine, cost(engine));
    }
    return best;
}

std::string compare(const char* app_name, const char* engine_name, const Times& t) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %.3f s, %s %.3f s, ratio %.3f (processor time %.3f s / %.3f s, ratio %.3f)",
                  app_name, t.app.wall, engine_name, t.engine.wall, t.app.wall / t.engine.wall, t.app.cpu,
                  t.engine.cpu, t.app.cpu / t.engine.cpu);
    return line;
}

// The whole program behind its command handler, as the window holds it.
struct Program {
    WaitingSink sink;
    NoDialogs dialogs;
    NoOpener opener;
    std::unique_ptr<mlr::app::CommandHandler> handler = mlr::app::make_application({&sink, &dialogs, &opener});
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

int carve(const std::string& image, const std::filesystem::path& out) {
    Program program;
    WaitingSink& sink = program.sink;
    mlr::app::CommandHandler& handler = *program.handler;
    std::size_t runs = 0;
    std::size_t hits = 0;
    const Times t = best_in_turns([&] {
        std::filesystem::remove_all(out / "app");
        ++runs;
        invoke(handler, "start_scan", "{\"target\":" + quoted(image) + ",\"categories\":[],\"alignment\":0,\"nested\":false}");
        sink.wait("scan-done", runs);
        invoke(handler, "recover", "{\"outDir\":" + quoted((out / "app").string()) + ",\"selection\":[],\"dedupe\":true}");
        sink.wait("recover-done", runs);
    }, [&] {
        std::filesystem::remove_all(out / "engine");
        auto source = mlr::Source::open(image);
        mlr::ScanOptions options;
        options.skip_nested = true;
        auto found = mlr::deep_scan(*source, options, [](const mlr::ProgressUpdate&) { return true; });
        hits = found.hits.size();
        auto kept = mlr::recover_hits(*source, found.hits, out / "engine", true, [](const mlr::ProgressUpdate&) { return true; });
        (void)kept;
    }, 9);  // a fraction of a second each: more rounds to see past the noise
    std::printf("carve: %zu hits; %s\n", hits, compare("through invoke", "engine alone", t).c_str());
    std::filesystem::remove_all(out / "app");
    std::filesystem::remove_all(out / "engine");
    return 0;
}

int undelete(const std::string& image) {
    Program program;
    WaitingSink& sink = program.sink;
    mlr::app::CommandHandler& handler = *program.handler;
    std::size_t runs = 0;
    std::size_t payload = 0;
    std::size_t files = 0;
    const Times t = best_in_turns([&] {
        ++runs;
        invoke(handler, "start_undelete", "{\"target\":" + quoted(image) + "}");
        payload = sink.wait("undelete-done", runs).size();
    }, [&] {
        auto source = mlr::Source::open(image);
        auto volumes = mlr::scan_volumes(*source);
        files = 0;
        for (const auto& v : *volumes) files += v.files.size();
    }, 5);
    // The part of the difference that writing the payload takes.
    auto source = mlr::Source::open(image);
    const auto volumes = mlr::scan_volumes(*source);
    double text = 1e300;
    for (int i = 0; i < 5; ++i) text = std::min(text, cost([&] { (void)mlr::app::ops::undelete_done_payload(*volumes); }).wall);
    std::printf("undelete: %zu files, payload %zu bytes written in %.3f s; %s\n", files, payload, text,
                compare("through invoke", "scan_volumes alone", t).c_str());
    return 0;
}

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int payload(std::size_t n) {
    const long before = peak_kib();
    std::vector<mlr::Hit> hits;
    hits.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        hits.push_back({"jpeg", "Image JPEG", "jpg", i * 4096, 1234567, mlr::SizeSource::Header, mlr::Category::Image});
    const long with_hits = peak_kib();
    const std::string text = mlr::app::ops::scan_done_payload(hits, false);
    const long after = peak_kib();
    std::printf("payload: %zu hits, text %zu bytes; peak RSS %.1f MiB (hits alone %.1f MiB, payload adds %.1f MiB)\n", n,
                text.size(), after / 1024.0, (with_hits - before) / 1024.0, (after - with_hits) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    mlr::app::set_up_allocator();  // as the program runs
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "carve" && argc == 4) return carve(argv[2], argv[3]);
    if (mode == "undelete" && argc == 3) return undelete(argv[2]);
    if (mode == "payload" && argc == 3) return payload(std::stoull(argv[2]));
    std::fprintf(stderr, "usage: ops_run carve IMAGE OUT_DIR | undelete IMAGE | payload N\n");
    return 2;
}
