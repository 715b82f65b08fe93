#include "core/backup/sqlite.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <climits>

#include "core/fs/text_decode.hpp"

namespace mlr {
namespace {

Error sql_error(std::string_view text) {
    return Error::make(ErrorKind::InvalidData, "SQLite : " + std::string(text));
}

Error sql_error(sqlite3* db) { return sql_error(sqlite3_errmsg(db)); }

// "file:" URI for `path`: every byte outside the unreserved set and "/" is
// percent-encoded, so "?", "#" and "%" in a folder name stay part of the path;
// an absolute path gets an empty authority, so that "//x/…" is not read as host x.
std::string file_uri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    // immutable: no locks, no journal or WAL recovery, and so no file is ever
    // created beside the database — a plain read-only open of a WAL-mode
    // database leaves "-wal" and "-shm" files in the folder being analysed.
    return uri + "?immutable=1";
}

// Identifiers, domains and paths are nearly always ASCII: those skip the
// character-by-character decoding.
std::string text_of(std::span<const unsigned char> bytes) {
    bool ascii = true;
    for (const unsigned char b : bytes) ascii &= b < 0x80;
    if (ascii) return std::string(bytes.begin(), bytes.end());
    return utf8_lossy(bytes);
}

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

}  // namespace

SqlConnection::~SqlConnection() { sqlite3_close(db_); }

Result<SqlConnection> open_db_readonly(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos) return sql_error("chemin invalide (caractère NUL)");
    // SQLite opens without O_NONBLOCK: a FIFO would block the open forever.
    struct stat st {};
    if (::stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return sql_error("la base n'est pas un fichier ordinaire");
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file_uri(native).c_str(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_EXRESCODE, nullptr);
    SqlConnection db(raw);  // closes the handle SQLite may give even on failure
    if (rc != SQLITE_OK) {
        if (raw == nullptr) return sql_error(sqlite3_errstr(rc));
        return sql_error(raw);
    }
    if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return sql_error(raw);
    return db;
}

Result<SqlRow> row_values(sqlite3_stmt* stmt, int count) {
    SqlRow row;
    if (count < 0 || count > sqlite3_column_count(stmt))
        return sql_error("colonne hors de la requête");  // the statement changed under us
    row.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i))); break;
            case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(stmt, i)); break;
            case SQLITE_TEXT: {
                const unsigned char* p = sqlite3_column_text(stmt, i);
                const int n = sqlite3_column_bytes(stmt, i);
                row.emplace_back(p == nullptr ? std::string() : text_of({p, static_cast<std::size_t>(n)}));
                break;
            }
            case SQLITE_BLOB: {
                const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
                const int n = sqlite3_column_bytes(stmt, i);
                row.emplace_back(p == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(p, p + n));
                break;
            }
            default: row.emplace_back(SqlNull{}); break;
        }
    }
    return row;
}

Status for_each_row(SqlConnection& db, std::string_view table, const SelectLimits& limits, const RowSink& sink) {
    std::string sql = "SELECT * FROM \"";
    for (const char c : table) {
        if (c == '"') sql += '"';
        sql += c;
    }
    sql += '"';
    if (sql.size() >= static_cast<std::size_t>(INT_MAX)) return sql_error("requête trop longue");

    Statement st;
    if (sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()), 0, &st.stmt, nullptr) != SQLITE_OK)
        return sql_error(db.handle());
    if (st.stmt == nullptr) return sql_error("requête vide");
    if (sqlite3_bind_parameter_count(st.stmt) != 0) return sql_error("paramètres inattendus dans la requête");
    const int columns = sqlite3_column_count(st.stmt);
    const int count =
        limits.max_columns < static_cast<std::size_t>(columns) ? static_cast<int>(limits.max_columns) : columns;

    for (std::uint64_t rows = 0;; ++rows) {
        const int rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return sql_error(db.handle());
        if (rows == limits.max_rows) return sql_error("table " + std::string(table) + " trop grande pour être lue");
        auto row = row_values(st.stmt, count);
        if (!row) return row.error();
        if (auto taken = sink(std::move(*row)); !taken) return taken;
    }
    sqlite3_reset(st.stmt);
    return {};
}

Result<std::vector<SqlRow>> select_all(SqlConnection& db, std::string_view table, const SelectLimits& limits) {
    std::vector<SqlRow> rows;
    auto done = for_each_row(db, table, limits, [&rows](SqlRow&& row) {
        rows.push_back(std::move(row));
        return Status{};
    });
    if (!done) return done.error();
    return rows;
}

}  // namespace mlr
