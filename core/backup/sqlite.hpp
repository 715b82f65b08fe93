#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// A read-only window on an SQLite database: open it without ever writing to it
// or beside it, and dump one table as rows of values typed by storage class.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace mlr {

struct SqlNull {
    bool operator==(const SqlNull&) const = default;
};

// One cell, by the storage class SQLite reports for it (not the declared type).
// Alternatives in tag order: Null, Integer, Real, Text (UTF-8, invalid
// sequences replaced by U+FFFD), Blob.
using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string, std::vector<std::uint8_t>>;
using SqlRow = std::vector<SqlValue>;

// One open connection, closed when dropped, with the private folder that holds
// the copy it reads, if any, removed then. One thread at a time.
class SqlConnection {
public:
    explicit SqlConnection(sqlite3* db, std::filesystem::path scratch = {}) : db_(db), scratch_(std::move(scratch)) {}
    SqlConnection(SqlConnection&& o) noexcept : db_(o.db_), scratch_(std::move(o.scratch_)) {
        o.db_ = nullptr;
        o.scratch_.clear();
    }
    SqlConnection& operator=(SqlConnection&&) = delete;
    SqlConnection(const SqlConnection&) = delete;
    ~SqlConnection();

    sqlite3* handle() const { return db_; }
    bool reads_a_copy() const { return !scratch_.empty(); }

private:
    sqlite3* db_;
    std::filesystem::path scratch_;
};

// Opens an existing database for reading only. Nothing is ever created beside
// it: not the database, not a journal, not the "-wal"/"-shm" files that SQLite
// would add next to a WAL-mode database even on a read-only open. A WAL-mode
// database whose "-wal" file still holds rows is read from a copy of both in a
// private temporary folder, so that those rows are listed too.
// Errors: InvalidData, "SQLite : " and the library's text.
Result<SqlConnection> open_db_readonly(const std::filesystem::path& path);

inline constexpr std::size_t kAllColumns = std::numeric_limits<std::size_t>::max();

struct SelectLimits {
    // Only the first `max_columns` columns of each row are read (the others are
    // not even loaded), so that a caller that needs a few small columns never
    // pays for the large ones.
    std::size_t max_columns = kAllColumns;
    // A damaged database can list one page under many parents, and a file of a
    // few pages then yields billions of rows: a scan fails past this count,
    // far above the item count of any real phone backup.
    std::uint64_t max_rows = 10'000'000;
    // The same for the bytes of the cells read, which those repeated rows repeat.
    std::uint64_t max_bytes = std::uint64_t{2} << 30;
};

// Hands each row of `table` to `sink`, in the order SQLite gives them; an
// error from `sink` ends the scan and is returned.
// Errors: InvalidData, "SQLite : " and the library's text.
using RowSink = std::function<Status(SqlRow&& row)>;
Status for_each_row(SqlConnection& db, std::string_view table, const SelectLimits& limits, const RowSink& sink);

// Every row of `table`, in the order SQLite gives them.
Result<std::vector<SqlRow>> select_all(SqlConnection& db, std::string_view table, const SelectLimits& limits = {});

// The first `count` cells of the statement's current row.
Result<SqlRow> row_values(sqlite3_stmt* stmt, int count);

}  // namespace mlr
