// Listing and extracting a phone backup, each against a floor measured in the
// same run: listing against the bare SQLite scan of the same four columns plus
// one stat per blob, extraction against the standard library's file copy
// (copy_file_range underneath).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/backup/ios.hpp"

namespace {

namespace fs = std::filesystem;
// Builds one temporary backup directory, a Manifest.db with a Files table plus one content file
// per row under a folder named by the row's first two id characters, and shares it lazily through
// backup(). Listing is timed through mlr::open_backup and must return exactly kItems files;
// extraction of the one enlarged blob is timed through mlr::extract_backup_entry. Each is paired
// with a hand-written floor that uses the same directory.
constexpr int kItems = 100'000;
constexpr std::size_t kBigBlob = 256u << 20;

// Produces 40 hex characters, 8 from the wrapped 32-bit product and 32 from i itself, so ids stay
// distinct; buf holds them plus the terminator, and i = 0 gives forty zeros.
std::string hex_id(int i) {
    char buf[41];
    std::snprintf(buf, sizeof buf, "%08x%032x", static_cast<unsigned>(i * 2654435761u), i);
    return buf;
}

// A backup of kItems files of 100 bytes, each with its Files row, and one
// large blob for the extraction.
struct Backup {
    fs::path root;
    Backup() {
        std::string pattern = (fs::temp_directory_path() / "mlr-bench-backup-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so pattern names the created directory afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        sqlite3* db = nullptr;
        sqlite3_open((root / "Manifest.db").c_str(), &db);
        // BEGIN opens one transaction, closed by the COMMIT after the loop, so all 100,000 inserts
        // commit together.
        sqlite3_exec(db,
                     "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER,"
                     " file BLOB); CREATE INDEX FilesDomainIdx ON Files(domain); BEGIN;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Files VALUES (?, ?, ?, 1, zeroblob(400))", -1, &st, nullptr);
        const std::string content(100, 'x');
        for (int i = 0; i < kItems; ++i) {
            const std::string id = hex_id(i);
            // The folder number steps every 1,000 items: i = 2500 gives
            // Media/DCIM/102APPLE/IMG_2500.HEIC.
            const std::string rel = "Media/DCIM/" + std::to_string(100 + i / 1000) + "APPLE/IMG_" + std::to_string(i) +
                                    ".HEIC";
            // id and rel change every pass, so SQLite copies them; the domain literal outlives the
            // statement and can be bound without a copy.
            sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, "CameraRollDomain", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, rel.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            // Reset lets the one prepared statement run again with the next bindings.
            sqlite3_reset(st);
            fs::create_directories(root / id.substr(0, 2));
            std::ofstream(root / id.substr(0, 2) / id, std::ios::binary) << content;
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // Item 0's 100-byte file is truncated and rewritten as kBigBlob bytes in 1 MiB chunks, 256
        // writes.
        const std::string big_id = hex_id(0);
        std::ofstream big(root / big_id.substr(0, 2) / big_id, std::ios::binary | std::ios::trunc);
        const std::string mib(1u << 20, '\x5A');
        for (std::size_t n = 0; n < kBigBlob; n += mib.size()) big << mib;
    }
    ~Backup() { fs::remove_all(root); }
};

// The static is built on the first benchmark's call, before its timed loop, and removed at exit.
Backup& backup() {
    static Backup b;
    return b;
}

void BM_OpenBackup(benchmark::State& state) {
    const auto& root = backup().root;
    for (auto _ : state) {
        auto scan = mlr::open_backup(root);
        if (!scan || scan->files.size() != kItems) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(scan);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_OpenBackup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorSqliteScanAndStat(benchmark::State& state) {
    const auto& root = backup().root;
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2((root / "Manifest.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT fileID, domain, relativePath, flags FROM Files", -1, &st, nullptr);
        std::uint64_t total = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const std::string id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
            benchmark::DoNotOptimize(sqlite3_column_text(st, 2));
            struct stat sb {};
            // Only files that stat finds add to the total; a missing blob is skipped.
            if (::stat((root / id.substr(0, 2) / id).c_str(), &sb) == 0) total += static_cast<std::uint64_t>(sb.st_size);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_FloorSqliteScanAndStat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractLargeBlob(benchmark::State& state) {
    const auto& root = backup().root;
    const mlr::BackupEntry entry{"CameraRollDomain", "Media/big.mov", hex_id(0), kBigBlob, false};
    // The output sits beside root, not inside it, so the destructor's remove_all does not reach
    // it; hence the removal after the loop.
    const fs::path out = root.parent_path() / (root.filename().string() + "-out");
    for (auto _ : state) {
        // Cleared before each pass so every iteration writes the whole blob anew.
        fs::remove_all(out);
        auto written = mlr::extract_backup_entry(entry, root, out);
        if (!written) state.SkipWithError("extraction failed");
    }
    fs::remove_all(out);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBlob));
}
BENCHMARK(BM_ExtractLargeBlob)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorCopyFile(benchmark::State& state) {
    const auto& root = backup().root;
    const std::string id = hex_id(0);
    const fs::path out = root.parent_path() / (root.filename().string() + "-copy");
    for (auto _ : state) {
        // copy_file with default options fails when the target exists, so the folder is recreated
        // empty each pass.
        fs::remove_all(out);
        fs::create_directories(out);
        fs::copy_file(root / id.substr(0, 2) / id, out / "big.mov");
    }
    fs::remove_all(out);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBlob));
}
BENCHMARK(BM_FloorCopyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
