#include "core/backup/sqlite.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>

#include "core/backup/backup_files.hpp"
#include "core/checked.hpp"
#include "core/text_decode.hpp"
#include "core/output_file.hpp"

namespace mlr {
namespace {

Error sql_error(std::string_view text) { return Error::wrap(ErrorKind::InvalidData, error_text::sqlite, text); }

Error sql_error(sqlite3* db) { return sql_error(sqlite3_errmsg(db)); }

// "file:" URI for `path`: every byte outside the unreserved set and "/" is
// percent-encoded, so "?", "#" and "%" in a folder name stay part of the path;
// an absolute path gets an empty authority, so that "//x/…" is not read as host x.
std::string file_uri(const std::string& path, bool immutable) {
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
    return immutable ? uri + "?immutable=1" : uri;
}

// A WAL-mode database (header bytes 18 and 19 are 2) with a non-empty "-wal"
// file beside it: rows committed there are not in the main file yet. Gives the
// bytes of the two files.
std::optional<std::uint64_t> pending_wal_bytes(const std::string& path) {
    UniqueFd fd;
    std::uint64_t size = 0;
    unsigned char header[20];
    if (!open_regular_file(path, fd, size) || size < sizeof header ||
        ::pread(fd.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        return std::nullopt;
    if (header[18] != 2 || header[19] != 2) return std::nullopt;
    struct stat st {};
    if (::stat((path + "-wal").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    return checked_add(size, static_cast<std::uint64_t>(st.st_size));
}

Status copy_into(const std::string& source, const std::filesystem::path& dir, std::string_view name) {
    UniqueFd in;
    std::uint64_t size = 0;
    if (auto opened = open_regular_file(source, in, size); !opened) return opened;
    auto out = create_output(dir, name);
    if (!out) return out.error();
    if (auto copied = copy_regular_file(in.get(), size, *out); !copied) return copied;
    if (auto named = out->commit(); !named) return named.error();
    return {};
}

// Far above any real Manifest.db; a copy must also leave half the free space.
constexpr std::uint64_t kMaxScratchBytes = std::uint64_t{4} << 30;

// The database and its WAL (`bytes` in all) copied into a new private folder,
// or none when they are too large for the temporary folder.
std::optional<std::filesystem::path> scratch_copy(const std::string& path, std::uint64_t bytes) {
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec || bytes > kMaxScratchBytes) return std::nullopt;
    const auto space = std::filesystem::space(tmp, ec);
    if (ec || space.available / 2 < bytes) return std::nullopt;
    std::string pattern = (tmp / "mlr-db-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    const std::filesystem::path dir = pattern;
    if (copy_into(path, dir, "db") && copy_into(path + "-wal", dir, "db-wal")) return dir;
    std::filesystem::remove_all(dir, ec);
    return std::nullopt;
}

Result<SqlConnection> open_uri(const std::string& uri, std::filesystem::path scratch) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_EXRESCODE, nullptr);
    SqlConnection db(raw, std::move(scratch));  // closes the handle SQLite may give even on failure
    if (rc != SQLITE_OK) {
        if (raw == nullptr) return sql_error(sqlite3_errstr(rc));
        return sql_error(raw);
    }
    if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return sql_error(raw);
    return db;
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

// A name as one SQL identifier: in double quotes, its own quotes doubled, so
// that it never becomes part of the statement's syntax.
std::string quoted_identifier(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

Status prepare(SqlConnection& db, const std::string& sql, Statement& st) {
    if (sql.size() >= static_cast<std::size_t>(INT_MAX)) return sql_error("requête trop longue");
    sqlite3_finalize(st.stmt);
    st.stmt = nullptr;
    if (sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()), 0, &st.stmt, nullptr) != SQLITE_OK)
        return sql_error(db.handle());
    if (st.stmt == nullptr) return sql_error("requête vide");
    if (sqlite3_bind_parameter_count(st.stmt) != 0) return sql_error("paramètres inattendus dans la requête");
    return {};
}

std::uint64_t payload_bytes(const SqlValue& cell) {
    if (const auto* text = std::get_if<std::string>(&cell)) return text->size();
    if (const auto* blob = std::get_if<std::vector<std::uint8_t>>(&cell)) return blob->size();
    return sizeof(std::int64_t);
}

}  // namespace

SqlConnection::~SqlConnection() {
    sqlite3_close(db_);
    if (!scratch_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(scratch_, ec);
    }
}

Result<SqlConnection> open_db_readonly(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos) return sql_error("chemin invalide (caractère NUL)");
    // SQLite opens without O_NONBLOCK: a FIFO would block the open forever.
    struct stat st {};
    if (::stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return sql_error("la base n'est pas un fichier ordinaire");
    if (const auto bytes = pending_wal_bytes(native)) {
        if (auto dir = scratch_copy(native, *bytes)) {
            const auto copy = (*dir / "db").native();
            if (auto db = open_uri(file_uri(copy, false), std::move(*dir))) return db;
        }
        // No room for a copy: the main file alone still gives what was checkpointed.
    }
    return open_uri(file_uri(native, true), {});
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
    // Rows in the table's own order: naming some columns lets SQLite read a
    // covering index instead, whose order is another, and the order of the
    // rows decides their indices and which of two colliding names is plain.
    const std::string from = " FROM " + quoted_identifier(table) + " NOT INDEXED";
    Statement st;
    if (auto prepared = prepare(db, "SELECT *" + from, st); !prepared) return prepared;
    const int columns = sqlite3_column_count(st.stmt);
    int count = columns;
    if (limits.max_columns < static_cast<std::size_t>(columns)) {
        // The columns wanted are named, so that SQLite does not load the others:
        // SELECT * reads every cell of every row, a large blob column included.
        count = static_cast<int>(limits.max_columns);
        std::string list = count == 0 ? "NULL" : "";
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(st.stmt, i);
            if (name == nullptr) return sql_error(db.handle());
            list += (i == 0 ? "" : ", ") + quoted_identifier(name);
        }
        if (auto prepared = prepare(db, "SELECT " + list + from, st); !prepared) return prepared;
    }

    const Error too_big = sql_error("table " + std::string(table) + " trop grande pour être lue");
    std::uint64_t bytes = 0;
    for (std::uint64_t rows = 0;; ++rows) {
        const int rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return sql_error(db.handle());
        if (rows == limits.max_rows) return too_big;
        auto row = row_values(st.stmt, count);
        if (!row) return row.error();
        for (const SqlValue& cell : *row) bytes += payload_bytes(cell);
        if (bytes > limits.max_bytes) return too_big;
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
