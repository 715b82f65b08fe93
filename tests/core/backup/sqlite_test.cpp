/*
 * Tests for the SQLite reader. open_db_readonly opens a database file, and select_all or
 * for_each_row scans one table under SelectLimits, giving rows of SqlRow cells. Each test builds a
 * database in a TempDir with test::make_db, or uses a fixture, reads it back through dump, and
 * checks the rows or the error's kind and message. The tests cover how storage classes map to
 * cells, how the column, byte and row limits act, how the table name is quoted and how failures
 * are reported. They also check that a WAL database is read without adding files beside it,
 * through a private copy in the temp directory that is removed with the connection.
 */
#include "core/backup/sqlite.hpp"

#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "db_maker.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

// Each fixture folder under backup holds a Manifest.db that is broken in one way, such as having
// no Files table or not being a database at all.
const std::filesystem::path kBackupFixtures = std::filesystem::path(MLR_FIXTURES) / "backup";

// Entries are kept in a set, so two listings compare equal whatever order the directory yields
// them in; tests use this to show that a read left no side files.
std::set<std::string> listing(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// An open failure is returned unchanged, so tests see open errors and scan errors through the same
// Result.
Result<std::vector<SqlRow>> dump(const std::filesystem::path& db_path, std::string_view table,
                                 const SelectLimits& limits = {}) {
    auto db = open_db_readonly(db_path);
    if (!db) return db.error();
    return select_all(*db, table, limits);
}

// Declared types do not steer conversion. Column b, declared INTEGER, holds 'dir' and comes back
// as a string, and TEXT column c holds a blob that comes back as bytes. Other edge cases: X''
// gives an empty vector rather than null, the largest int64 survives, and the ill-formed byte in
// the third row's text comes back replaced.
TEST(SqliteReader, CellsFollowTheirStorageClassNotTheDeclaredType) {
    test::TempDir dir;
    const auto path = dir / "t.db";
    test::make_db(path,
                  "CREATE TABLE t (a, b INTEGER, c TEXT);"
                  "INSERT INTO t VALUES (NULL, 42, 'x');"
                  "INSERT INTO t VALUES (-7, 'dir', X'00FF');"
                  "INSERT INTO t VALUES (2.5, NULL, CAST(X'61FF62' AS TEXT));"
                  "INSERT INTO t VALUES (X'', 9223372036854775807, '');");
    auto rows = dump(path, "t");
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    const std::vector<SqlRow> expected = {
        {SqlNull{}, std::int64_t{42}, std::string("x")},
        {std::int64_t{-7}, std::string("dir"), std::vector<std::uint8_t>{0x00, 0xFF}},
        {2.5, SqlNull{}, std::string("a\xEF\xBF\xBD" "b")},
        {std::vector<std::uint8_t>{}, std::int64_t{9223372036854775807}, std::string()},
    };
    EXPECT_EQ(*rows, expected);
}

// The 100000-byte zeroblob in c is never returned. With max_columns = 0 the row still appears as
// an empty SqlRow, so the row count is kept.
TEST(SqliteReader, ColumnLimitKeepsTheFirstColumnsOnly) {
    test::TempDir dir;
    const auto path = dir / "t.db";
    test::make_db(path, "CREATE TABLE t (a, b, c); INSERT INTO t VALUES (1, 2, zeroblob(100000));");
    auto rows = dump(path, "t", {.max_columns = 2});
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    EXPECT_EQ(*rows, (std::vector<SqlRow>{{std::int64_t{1}, std::int64_t{2}}}));
    auto empty = dump(path, "t", {.max_columns = 0});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, (std::vector<SqlRow>{SqlRow{}}));
}

TEST(SqliteReader, RowsComeInTheTablesOrderEvenWithACoveringIndex) {
    // An index holding the columns read would let SQLite answer from it, in
    // the index's order.
    test::TempDir dir;
    const auto path = dir / "t.db";
    test::make_db(path,
                  "CREATE TABLE t (a, b, c); CREATE INDEX ab ON t (a, b);"
                  "INSERT INTO t VALUES ('z', 1, X'00'), ('a', 2, X'00'), ('m', 3, X'00');");
    // Only a and b are read, and index ab covers both. The expected order z, a, m is insertion
    // order; the index would give a, m, z.
    auto rows = dump(path, "t", {.max_columns = 2});
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    EXPECT_EQ(*rows, (std::vector<SqlRow>{{std::string("z"), std::int64_t{1}},
                                          {std::string("a"), std::int64_t{2}},
                                          {std::string("m"), std::int64_t{3}}}));
}

TEST(SqliteReader, ColumnsPastTheLimitAreNotEvenLoaded) {
    // The third column fails whenever SQLite computes it: only a scan that
    // leaves it alone succeeds.
    test::TempDir dir;
    const auto path = dir / "t.db";
    // The first column's name contains a quote character. Column c is generated, and its value,
    // the absolute value of the smallest 64-bit integer, overflows whenever it is computed.
    test::make_db(path,
                  "CREATE TABLE t (\"a\"\"x\", b); INSERT INTO t VALUES ('first', 2);"
                  "ALTER TABLE t ADD COLUMN c AS (abs(-9223372036854775807 - 1));");
    // Reading every column computes c, and SQLite's own overflow text comes back behind the
    // "SQLite : " prefix.
    auto all = dump(path, "t");
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().message, "SQLite : integer overflow");
    // Two columns succeed, so c was never evaluated.
    auto two = dump(path, "t", {.max_columns = 2});
    ASSERT_TRUE(two.ok()) << two.error().message;
    EXPECT_EQ(*two, (std::vector<SqlRow>{{std::string("first"), std::int64_t{2}}}));
}

TEST(SqliteReader, ByteLimitEndsTheScanWithAnError) {
    test::TempDir dir;
    const auto path = dir / "t.db";
    test::make_db(path, "CREATE TABLE t (v, w); INSERT INTO t VALUES ('0123456789', X'00'), ('0123456789', 7);");
    // 10 + 1, then 10 + 8 bytes: 29 in all.
    auto exact = dump(path, "t", {.max_bytes = 29});
    ASSERT_TRUE(exact.ok()) << exact.error().message;
    EXPECT_EQ(exact->size(), 2u);
    // One byte under the total fails the whole scan instead of returning the first row, and the
    // message names the table.
    auto over = dump(path, "t", {.max_bytes = 28});
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "SQLite : table t trop grande pour être lue");
}

// A recursive CTE inserts the values 1 to 50. A limit equal to the row count passes; one less
// fails with InvalidData and the same message as the byte limit.
TEST(SqliteReader, RowLimitEndsTheScanWithAnError) {
    test::TempDir dir;
    const auto path = dir / "t.db";
    test::make_db(path,
                  "CREATE TABLE t (v);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                  "INSERT INTO t SELECT i FROM n;");
    auto exact = dump(path, "t", {.max_rows = 50});
    ASSERT_TRUE(exact.ok()) << exact.error().message;
    EXPECT_EQ(exact->size(), 50u);
    auto over = dump(path, "t", {.max_rows = 49});
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(over.error().message, "SQLite : table t trop grande pour être lue");
}

// The first non-ok Status from the sink is returned unchanged and ends the scan: seen stops at 2
// of the 3 rows.
TEST(SqliteReader, SinkErrorEndsTheScan) {
    test::TempDir dir;
    const auto path = dir / "t.db";
    test::make_db(path, "CREATE TABLE t (v); INSERT INTO t VALUES (1), (2), (3);");
    auto db = open_db_readonly(path);
    ASSERT_TRUE(db.ok()) << db.error().message;
    int seen = 0;
    auto done = for_each_row(*db, "t", {}, [&](SqlRow&&) -> Status {
        if (++seen == 2) return Error::make(ErrorKind::Other, "stop");
        return {};
    });
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message, "stop");
    EXPECT_EQ(seen, 2);
}

// The name is taken as one identifier. A"B selects the table created as "A""B", not the table A.
TEST(SqliteReader, TableNameIsOneQuotedIdentifier) {
    test::TempDir dir;
    const auto path = dir / "t.db";
    test::make_db(path,
                  "CREATE TABLE \"A\"\"B\" (v); INSERT INTO \"A\"\"B\" VALUES ('quoted');"
                  "CREATE TABLE A (v); INSERT INTO A VALUES ('plain');"
                  "CREATE TABLE empty (v);");
    auto rows = dump(path, "A\"B");
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    EXPECT_EQ(*rows, (std::vector<SqlRow>{{std::string("quoted")}}));

    // An injection attempt stays a (missing) table name.
    auto injected = dump(path, "A\"; DROP TABLE A; --");
    ASSERT_FALSE(injected.ok());
    EXPECT_EQ(injected.error().message, "SQLite : no such table: A\"; DROP TABLE A; --");

    // A table with no rows gives an ok, empty result, not an error.
    auto empty = dump(path, "empty");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

// Every failure has kind InvalidData and puts the "SQLite : " prefix before SQLite's text, whether
// the cause is a missing table, a file that is not a database, an absent file or a directory.
TEST(SqliteReader, FailuresAreInvalidDataWithSqlitesText) {
    test::TempDir dir;
    struct Case {
        std::filesystem::path db;
        const char* table;
        const char* message;  // null: SQLite's text varies, only the prefix is ours
    };
    const Case cases[] = {
        {kBackupFixtures / "no-files-table" / "Manifest.db", "Files", "SQLite : no such table: Files"},
        {kBackupFixtures / "not-a-db" / "Manifest.db", "Files", "SQLite : file is not a database"},
        {dir / "absent.db", "Files", "SQLite : unable to open database file"},
        {dir.path(), "Files", nullptr},
    };
    for (const Case& c : cases) {
        auto rows = dump(c.db, c.table);
        ASSERT_FALSE(rows.ok()) << c.db;
        EXPECT_EQ(rows.error().kind, ErrorKind::InvalidData) << c.db;
        if (c.message != nullptr)
            EXPECT_EQ(rows.error().message, c.message) << c.db;
        else
            EXPECT_TRUE(rows.error().message.starts_with("SQLite : ")) << rows.error().message;
    }
    // The directory must still be empty after all four cases, so opening absent.db failed rather
    // than creating it.
    EXPECT_TRUE(listing(dir.path()).empty()) << "a missing database must not be created";

    // A FIFO would make a plain open for reading block until a writer appears. The reader refuses
    // it with a message of its own rather than SQLite's.
    ASSERT_EQ(::mkfifo((dir / "fifo.db").c_str(), 0644), 0);
    auto fifo = dump(dir / "fifo.db", "Files");  // returns instead of waiting for a writer
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error().message, "SQLite : la base n'est pas un fichier ordinaire");

    // A three-byte path with a NUL in the middle still fails as InvalidData under the prefix.
    auto nul = open_db_readonly(std::string("a\0b", 3));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error().kind, ErrorKind::InvalidData);
    EXPECT_TRUE(nul.error().message.starts_with("SQLite : "));
}

// SQLite can create -wal and -shm files beside a WAL database it opens. The listing must stay just
// Manifest.db while the rows are held and after the Result is destroyed.
TEST(SqliteReader, NeverWritesBesideAWalDatabase) {
    test::TempDir dir;
    const auto path = dir / "Manifest.db";
    test::make_db(path, "PRAGMA journal_mode=WAL; CREATE TABLE Files (v); INSERT INTO Files VALUES (1);");
    const auto before = listing(dir.path());
    ASSERT_EQ(before, std::set<std::string>{"Manifest.db"});
    {
        auto rows = dump(path, "Files");
        ASSERT_TRUE(rows.ok()) << rows.error().message;
        EXPECT_EQ(rows->size(), 1u);
        EXPECT_EQ(listing(dir.path()), before);
    }
    EXPECT_EQ(listing(dir.path()), before);
}

// Only entries named with the mlr-db- prefix are collected, so the test can compare the private
// copies before and after a read.
std::set<std::string> scratch_folders() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (e.path().filename().string().starts_with("mlr-db-")) names.insert(e.path().string());
    return names;
}

TEST(SqliteReader, RowsStillInTheWalAreReadFromAPrivateCopy) {
    // A backup folder caught while its database was open: every row is still in
    // the "-wal" file, none in the main file.
    test::TempDir live, backup;
    sqlite3* writer = nullptr;
    // With autocheckpoint off, the three inserts stay in the -wal file. Both files are copied
    // while the writer is still open, so the backup's main file lacks the rows.
    ASSERT_EQ(sqlite3_open((live / "Manifest.db").c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "CREATE TABLE Files (v); INSERT INTO Files VALUES (1), (2), (3);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const char* name : {"Manifest.db", "Manifest.db-wal"})
        std::filesystem::copy_file(live / name, backup / name);
    // Closing the last connection checkpoints and removes the live -wal, which is why the copy is
    // made before the close.
    sqlite3_close(writer);

    const auto before = listing(backup.path());
    const auto scratch_before = scratch_folders();
    {
        auto db = open_db_readonly(backup / "Manifest.db");
        ASSERT_TRUE(db.ok()) << db.error().message;
        // Three rows prove the -wal content was applied, even though the backup folder itself is
        // never written.
        EXPECT_TRUE(db->reads_a_copy());
        auto rows = select_all(*db, "Files");
        ASSERT_TRUE(rows.ok()) << rows.error().message;
        EXPECT_EQ(rows->size(), 3u);
        EXPECT_EQ(listing(backup.path()), before);
    }
    EXPECT_EQ(listing(backup.path()), before);
    // The copy lives as long as db, which leaves scope at the closing brace above.
    EXPECT_EQ(scratch_folders(), scratch_before) << "the private copy is removed with the connection";
}

// The folder name contains ?, #, % and a space, which have meaning in SQLite URI filenames. Each
// must be taken literally for every path form tried.
TEST(SqliteReader, PathsWithUriCharactersOpenTheRightFile) {
    test::TempDir dir;
    const auto folder = dir / "a?b#c%41 d";
    std::filesystem::create_directories(folder);
    test::make_db(folder / "x.db", "CREATE TABLE t (v); INSERT INTO t VALUES ('here');");
    // Relative, absolute, and with a doubled leading slash (no URI authority).
    const auto absolute = folder / "x.db";
    const auto relative = std::filesystem::relative(absolute);
    // The leading "/" added to an absolute path gives two slashes, which POSIX resolves to the
    // same file.
    for (const std::filesystem::path& p : {absolute, relative, std::filesystem::path("/" + absolute.string())}) {
        auto rows = dump(p, "t");
        ASSERT_TRUE(rows.ok()) << p << ": " << rows.error().message;
        EXPECT_EQ(*rows, (std::vector<SqlRow>{{std::string("here")}}));
    }
}

}  // namespace
}  // namespace mlr
