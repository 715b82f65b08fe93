// A large phone backup through the command handler, as the window meets it:
//   backup_run make DIR N         writes a backup of N "Files" rows under DIR,
//                                 in folders of 1,000 photos; one row in ten
//                                 has its blob (a few bytes), the others' are
//                                 missing, as in a backup copied half-way
//   backup_run read DIR           start_backup_scan: time, peak RSS, the
//                                 "backup-done" text and the lines the window
//                                 cuts it into, and the "log" events sent
//   backup_run extract DIR OUT    the same read, then recover_backup of every
//                                 entry into OUT: time, peak RSS, "log" events
// Run each mode in its own process: the peak is the process's.
//
// A million rows, 899,000 blobs missing, on the shared 8-core machine, before
// and after the missing entries were summed by reason and the rows' facts
// worked out once per extension: read 20.4 s -> 15.9 s (the listing's SQLite
// scan and one stat a row are most of it), peak 646 -> 639 MiB, "backup-done"
// 203 MB cut into 12,331 lines of about 16 KiB either way; extraction
// 70.2 s -> 33.7 s, "log" events 899,002 (97 MB) -> 4 (1 KB).
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/application.hpp"
#include "app/platform/allocator.hpp"
#include "bench/headless_program.hpp"
#include "shell/payload_pieces.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string hex_id(std::size_t i) {
    char buf[41];
    std::snprintf(buf, sizeof buf, "%08x%032zx", static_cast<unsigned>(i * 2654435761u), i);
    return buf;
}

int make(const fs::path& root, std::size_t n) {
    fs::create_directories(root);
    sqlite3* db = nullptr;
    if (sqlite3_open((root / "Manifest.db").c_str(), &db) != SQLITE_OK) return 1;
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; CREATE TABLE Files (fileID TEXT PRIMARY KEY, "
                 "domain TEXT, relativePath TEXT, flags INTEGER, file BLOB); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Files VALUES (?, 'CameraRollDomain', ?, ?, NULL)", -1, &st, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
        const bool folder = i % 1000 == 0;
        const std::string id = hex_id(i);
        const std::string dir = "Media/DCIM/" + std::to_string(100 + i / 1000) + "APPLE";
        const std::string rel = folder ? dir : dir + "/IMG_" + std::to_string(i) + ".HEIC";
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, rel.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, folder ? 2 : 1);
        sqlite3_step(st);
        sqlite3_reset(st);
        if (!folder && i % 10 == 1) {
            fs::create_directories(root / id.substr(0, 2));
            std::ofstream(root / id.substr(0, 2) / id, std::ios::binary) << "blob " << i;
        }
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

// Counts the "log" events and keeps what the window would of a large payload.
class CountingSink final : public mlr::bench::WaitingSink {
public:
    std::atomic<std::size_t> logs{0};
    std::atomic<std::size_t> log_bytes{0};
    std::size_t payload_bytes = 0;
    std::size_t lines_bytes = 0;
    std::size_t lines = 0;
    bool emit_shown(std::string_view event, std::string payload, const mlr::app::Json&) override {
        return emit(event, std::move(payload));
    }

private:
    std::string keep(std::string payload) override {
        if (payload.size() < 256 * 1024) {
            if (payload.size() < 4096) {
                ++logs;
                log_bytes += payload.size();
            }
            return payload.size() < 4096 ? payload : std::string();
        }
        payload_bytes = payload.size();
        std::string cut = mlr::shell::payload_in_pieces(payload, 16 * 1024);
        lines_bytes = cut.size();
        lines = 0;
        for (char c : cut) lines += c == '\n';
        return {};
    }
};

long peak_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

int run(const fs::path& root, const fs::path* out) {
    CountingSink sink;
    mlr::bench::NoDialogs dialogs;
    mlr::bench::NoOpener opener;
    auto handler = mlr::app::make_application({&sink, &dialogs, &opener});
    const auto t0 = Clock::now();
    mlr::bench::invoke(*handler, "start_backup_scan", "{\"dir\":" + quoted(root.string()) + "}");
    sink.wait("backup-done", 1);
    const double read_s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("read: %.2f s, payload %zu bytes cut into %zu lines (%zu bytes), %zu log events (%zu bytes), "
                "peak RSS %ld MiB\n",
                read_s, sink.payload_bytes, sink.lines, sink.lines_bytes, sink.logs.load(), sink.log_bytes.load(),
                peak_mib());
    if (out == nullptr) return 0;
    const std::size_t logs_before = sink.logs;
    const auto t1 = Clock::now();
    mlr::bench::invoke(*handler, "recover_backup",
                       "{\"outDir\":" + quoted(out->string()) + ",\"selection\":[],\"acceptRisk\":true}");
    const std::string done = sink.wait("recover-done", 1);
    const double extract_s = std::chrono::duration<double>(Clock::now() - t1).count();
    std::printf("extract: %.2f s, %zu log events (%zu bytes in all), peak RSS %ld MiB\n  %s\n", extract_s,
                sink.logs - logs_before, sink.log_bytes.load(), peak_mib(), done.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    mlr::app::set_up_allocator();  // as the program runs
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) return make(argv[2], std::stoull(argv[3]));
    if (mode == "read" && argc == 3) return run(argv[2], nullptr);
    if (mode == "extract" && argc == 4) {
        const fs::path out = argv[3];
        return run(argv[2], &out);
    }
    std::fprintf(stderr, "usage: backup_run make DIR N | read DIR | extract DIR OUT\n");
    return 2;
}
