/*
 * Tests three steps. open_backup reads a backup folder's Manifest.db and property lists into a
 * BackupScan. blob_path maps an entry's file identifier to its stored blob. extract_backup_entry
 * copies one blob into an output folder under a flat name. Entries come from fixture folders or
 * from databases built with make_db, and are passed to extraction along with the same backup root.
 * Error cases compare both kind and exact message, and each failing extraction checks that the
 * output folder stays empty.
 */
#include "core/backup/ios.hpp"

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "db_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/slurp.hpp"

namespace mlr {

// Lets GoogleTest print a BackupEntry in failure messages. It sits in namespace mlr so that
// argument-dependent lookup finds it.
void PrintTo(const BackupEntry& e, std::ostream* os) {
    *os << "{" << e.domain << ", " << e.relative_path << ", " << e.file_id << ", " << e.size << ", "
        << (e.is_dir ? "dir" : "file") << "}";
}

namespace {

using test::slurp;

const std::filesystem::path kFixtures = std::filesystem::path(MLR_FIXTURES) / "backup";
// Exact messages the library reports, compared byte for byte, so any change in wording there must
// be copied here.
const std::string kNotABackup = "Manifest.db introuvable — ce dossier n'est pas une sauvegarde iPhone";
const std::string kBadId = "identifiant de fichier invalide dans Manifest.db";
const std::string kFolder = "un dossier n'a pas de contenu à extraire";

// Every path under `dir` with its size and modification time.
std::set<std::string> snapshot(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        // Zero-initialized so a failed lstat records zeros rather than garbage. lstat describes a
        // link itself instead of following it.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        // Nanoseconds are included so that a rewrite within the same second, at the same size,
        // still changes the string.
        out.insert(e.path().string() + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
                   "." + std::to_string(st.st_mtim.tv_nsec));
    }
    return out;
}

// Lists only the direct children's names. The extraction tests use it to count files written to
// the output folder or rule them out.
std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Returns the first entry matching both domain and relative path. On a miss it records a non-fatal
// failure and returns a static default entry, so the reference stays valid and the test carries
// on.
const BackupEntry& by_path(const BackupScan& scan, std::string_view domain, std::string_view rel) {
    for (const auto& e : scan.files)
        if (e.domain == domain && e.relative_path == rel) return e;
    ADD_FAILURE() << "no entry " << domain << "/" << rel;
    static const BackupEntry none;
    return none;
}

TEST(OpenBackup, ListsRowsBySlotAndStorageClass) {
    // Taken before scanning so the last check can prove that open_backup changed no file, size or
    // timestamp.
    const auto before = snapshot(kFixtures / "basic");
    auto scan = open_backup(kFixtures / "basic");
    ASSERT_TRUE(scan.ok()) << scan.error().message;
    // Rows that the fixture holds but the library drops are absent here, so both the length and
    // the order pin the filtering and the table order.
    const std::vector<BackupEntry> expected = {
        {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", "343e26971dfe9c395c425c0ccf799df63ae6261e", 301, false},
        {"CameraRollDomain", "Media/DCIM/100APPLE", "418b64567f938873ed38e3decb6f943ea49b63a0", 0, true},
        {"CameraRollDomain", "Media/DCIM", "25f31bdb3de9bdead048a0090097d5c1091296d2", 0, true},
        // flags 4 (a link) is dropped
        {"AppDomain-com.example.notes", "Documents/a:b.txt", "3e0bf31e03bf0ab185e9dc74aa1548785487a4ce", 15, false},
        {"AppDomain-com.example.notes", "Documents/a?b.txt", "a07a383a8d725d62d1b422c7cd0f17160259498d", 13, false},
        // relativePath NULL
        {"HomeDomain", "", "70765829101933f25994c71bbee6dfd685535bff", 17, false},
        // flags NULL, then flags stored as text: ordinary files; the second has no blob
        {"MediaDomain", "Library/SMS/Attachments/ab/IMG_0420.HEIC", "b0fbbec84d93760fa17b7383fb40d01c35135396", 16,
         false},
        {"MediaDomain", "Media/Recordings/rec.m4a", "c0afd45870e88b1da0db20c88fd6437263e0e36b", 0, false},
        // relativePath stored as a blob
        {"KeychainDomain", "", "51a4616e576dd33cd2abadfea874eb8ff246bf0e", 9, false},
        {"HomeDomain", "Library/Missing.db", "24ede9ed4589b04f9b2106cc71e365fa16748bef", 0, false},
        // a blob fileID and a NULL domain are dropped
    };
    EXPECT_EQ(scan->files, expected);
    EXPECT_FALSE(scan->encrypted);
    // The escaped bytes are the UTF-8 form of an accented letter. The same name comes back from
    // info_device_name on this folder's Info.plist.
    EXPECT_EQ(scan->device_name, "iPhone de Chlo\xC3\xA9");
    EXPECT_EQ(snapshot(kFixtures / "basic"), before) << "the backup folder must stay untouched";
}

TEST(OpenBackup, EntriesKeepTheTablesOrderWhenAnIndexCoversTheColumnsRead) {
    // An index over the four columns read lets SQLite list them in the index's
    // order (by domain here); the entries' indices must follow the table.
    test::TempDir backup;
    // Rows go in as cc01, aa01, bb01. Read through the index by domain, they would come back as
    // aa01 (CameraRollDomain), bb01 (HomeDomain), cc01 (MediaDomain). So the expected list only
    // holds if the library keeps the table's row order.
    test::make_db(backup / "Manifest.db",
                  "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain, relativePath, flags, file BLOB);"
                  "CREATE INDEX covering ON Files (domain, relativePath, fileID, flags);"
                  "INSERT INTO Files VALUES ('cc01', 'MediaDomain', 'b.jpg', 1, X'00'),"
                  " ('aa01', 'CameraRollDomain', 'a.jpg', 1, X'00'), ('bb01', 'HomeDomain', 'c.txt', 1, X'00');");
    auto scan = open_backup(backup.path());
    ASSERT_TRUE(scan.ok()) << scan.error().message;
    std::vector<std::string> ids;
    for (const auto& e : scan->files) ids.push_back(e.file_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"cc01", "aa01", "bb01"}));
}

TEST(OpenBackup, EncryptedBackupStillLists) {
    auto scan = open_backup(kFixtures / "encrypted");
    ASSERT_TRUE(scan.ok()) << scan.error().message;
    EXPECT_TRUE(scan->encrypted);
    EXPECT_EQ(scan->device_name, "iPhone de Chlo\xC3\xA9");
    // Encryption does not stop listing: the size and the directory flag are still read for both
    // rows.
    ASSERT_EQ(scan->files.size(), 2u);
    EXPECT_EQ(scan->files[0].size, 512u);
    EXPECT_TRUE(scan->files[1].is_dir);
}

TEST(OpenBackup, DamagedBackups) {
    // Has a Manifest.plist but no Manifest.db, so the missing database alone must give NotFound; a
    // root that does not exist gets the same text.
    test::TempDir no_db;
    no_db.write("Manifest.plist", slurp(kFixtures / "plists" / "manifest-encrypted.bplist"));
    struct Case {
        std::filesystem::path root;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {no_db.path(), ErrorKind::NotFound, kNotABackup},
        {no_db / "absent", ErrorKind::NotFound, kNotABackup},
        {kFixtures / "no-files-table", ErrorKind::InvalidData, "SQLite : no such table: Files"},
        {kFixtures / "not-a-db", ErrorKind::InvalidData, "SQLite : file is not a database"},
    };
    for (const Case& c : cases) {
        auto scan = open_backup(c.root);
        ASSERT_FALSE(scan.ok()) << c.root;
        EXPECT_EQ(scan.error().kind, c.kind) << c.root;
        EXPECT_EQ(scan.error().message, c.message) << c.root;
    }
    // Rows of the wrong shape are skipped, not an error.
    auto three = open_backup(kFixtures / "three-columns");
    ASSERT_TRUE(three.ok()) << three.error().message;
    EXPECT_TRUE(three->files.empty());
    EXPECT_FALSE(three->encrypted);
    EXPECT_EQ(three->device_name, std::nullopt);
}

TEST(BlobPath, TwoCharacterFolderForPlainIdentifiersOnly) {
    const std::filesystem::path root = "/b";
    struct Case {
        std::string id;
        std::optional<std::filesystem::path> path;
    };
    // Identifiers are split after their first two bytes into a folder: "3f9c0a" gives
    // /b/3f/3f9c0a. A one-byte identifier, or one whose second byte ends inside a character, gets
    // no folder. Empty, dot-only and slash, backslash or NUL-bearing identifiers are refused, as
    // is any whose folder would be "..". The last case is built with an explicit length of 8 so
    // the NUL and the bytes after it stay in the string.
    const Case cases[] = {
        {"3f9c0a", root / "3f" / "3f9c0a"},
        {"ab", root / "ab" / "ab"},
        {"a", root / "a"},
        {"a\xC3\xA9", root / "a\xC3\xA9"},               // third byte inside a character: no folder
        {"\xC3\xA9x", root / "\xC3\xA9" / "\xC3\xA9x"},  // a two-byte character is the folder
        {".x1", root / ".x" / ".x1"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"..x", std::nullopt},  // its folder would be ".."
        {"../../etc/shadow", std::nullopt},
        {"/etc/x", std::nullopt},
        {"./../bait.txt", std::nullopt},
        {"a\\b", std::nullopt},
        {std::string("ab\0/../x", 8), std::nullopt},
    };
    for (const Case& c : cases) {
        BackupEntry e;
        e.file_id = c.id;
        // PrintToString escapes the identifier, so failures involving NUL or non-ASCII bytes stay
        // readable.
        EXPECT_EQ(blob_path(root, e), c.path) << testing::PrintToString(c.id);
    }
}

TEST(OpenBackup, HostileIdentifiersReachNothing) {
    // Checked first so that a refusal below cannot come from a missing target.
    ASSERT_TRUE(std::filesystem::exists(kFixtures / "bait.txt"));  // what "./../bait.txt" aims at
    auto scan = open_backup(kFixtures / "hostile-ids");
    ASSERT_TRUE(scan.ok()) << scan.error().message;
    // Each of the six rows has a hostile fileID. Every row reports size 0, and extraction must
    // refuse each with the bad-identifier message before anything reaches the output folder.
    ASSERT_EQ(scan->files.size(), 6u);
    test::TempDir out;
    for (const BackupEntry& e : scan->files) {
        EXPECT_EQ(e.size, 0u) << e.relative_path;
        auto r = extract_backup_entry(e, kFixtures / "hostile-ids", out.path());
        ASSERT_FALSE(r.ok()) << e.relative_path;
        EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
        EXPECT_EQ(r.error().message, kBadId);
    }
    EXPECT_TRUE(names_in(out.path()).empty());
}

TEST(ExtractBackupEntry, FlatNamesCopiedExactlyAndNothingReplaced) {
    const auto root = kFixtures / "basic";
    auto scan = open_backup(root);
    ASSERT_TRUE(scan.ok()) << scan.error().message;
    test::TempDir tmp;
    const auto out = tmp / "deep" / "out";  // missing ancestors are created
    struct Case {
        const char* domain;
        const char* rel;
        const char* name;
    };
    // The flat name is the domain, an underscore, then the relative path with '/', ':' and '?'
    // turned into '_'. An empty path leaves the domain alone. A clash inserts " (1)" before the
    // extension, and that includes extracting the same entry a second time.
    const Case cases[] = {
        {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", "CameraRollDomain_Media_DCIM_100APPLE_IMG_0001.JPG"},
        {"HomeDomain", "", "HomeDomain"},
        {"AppDomain-com.example.notes", "Documents/a:b.txt", "AppDomain-com.example.notes_Documents_a_b.txt"},
        // cleans to the same name: numbered, the first copy stays
        {"AppDomain-com.example.notes", "Documents/a?b.txt", "AppDomain-com.example.notes_Documents_a_b (1).txt"},
        {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG",
         "CameraRollDomain_Media_DCIM_100APPLE_IMG_0001 (1).JPG"},
    };
    for (const Case& c : cases) {
        const BackupEntry& e = by_path(*scan, c.domain, c.rel);
        auto written = extract_backup_entry(e, root, out);
        ASSERT_TRUE(written.ok()) << written.error().message;
        EXPECT_EQ(*written, out / c.name);
        // The copy must match the blob byte for byte; blob_path locates the source without
        // restating its layout here.
        EXPECT_EQ(slurp(*written), slurp(*blob_path(root, e))) << c.name;
    }
    EXPECT_EQ(slurp(out / "AppDomain-com.example.notes_Documents_a_b.txt"), "premi\xC3\xA8re note\n");
    EXPECT_EQ(names_in(out).size(), std::size(cases));
}

TEST(ExtractBackupEntry, FailuresLeaveNothingBehind) {
    const auto root = kFixtures / "basic";
    auto scan = open_backup(root);
    ASSERT_TRUE(scan.ok()) << scan.error().message;
    test::TempDir out;
    struct Case {
        const char* domain;
        const char* rel;
        ErrorKind kind;
        std::string message;  // empty: the system's text
    };
    // A directory entry is refused as InvalidInput. Blobs absent from disk give NotFound with the
    // system's text, so only the first message is compared.
    const Case cases[] = {
        {"CameraRollDomain", "Media/DCIM", ErrorKind::InvalidInput, kFolder},
        {"HomeDomain", "Library/Missing.db", ErrorKind::NotFound, ""},
        {"MediaDomain", "Media/Recordings/rec.m4a", ErrorKind::NotFound, ""},
    };
    for (const Case& c : cases) {
        auto r = extract_backup_entry(by_path(*scan, c.domain, c.rel), root, out.path());
        ASSERT_FALSE(r.ok()) << c.rel;
        EXPECT_EQ(r.error().kind, c.kind) << c.rel;
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message, c.message);
        }
    }
    EXPECT_TRUE(names_in(out.path()).empty());
}

TEST(ExtractBackupEntry, OnlyRegularFilesAreContent) {
    test::TempDir backup, out;
    BackupEntry fifo{"HomeDomain", "Library/pipe", "ffff01", 0, false};
    // Under the two-character folder rule, the blob for ffff01 lives in ff, so extraction finds
    // this FIFO where a file is expected; the same holds below for a directory at eeee01.
    std::filesystem::create_directories(backup / "ff");
    ASSERT_EQ(::mkfifo((backup / "ff" / "ffff01").c_str(), 0644), 0);
    BackupEntry dir{"HomeDomain", "Library/dir", "eeee01", 0, false};
    std::filesystem::create_directories(backup / "ee" / "eeee01");
    for (const BackupEntry& e : {fifo, dir}) {
        auto r = extract_backup_entry(e, backup.path(), out.path());  // returns: never waits on the FIFO
        ASSERT_FALSE(r.ok()) << e.relative_path;
        EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
    }
    EXPECT_TRUE(names_in(out.path()).empty());
}

TEST(ExtractBackupEntry, FallsBackToReadsWhereTheKernelCannotCopy) {
    // A /proc file declares no length, and the in-kernel copy either refuses it
    // (another file system) or sees it empty; reads see its content. The blob's
    // link is followed, as for any blob.
    test::TempDir backup, out;
    std::filesystem::create_directories(backup / "ab");
    // The blob links to the current process's status file. Its text starts with the "Name:" field,
    // which proves that real bytes were copied rather than an empty file.
    ASSERT_EQ(::symlink("/proc/self/status", (backup / "ab" / "abcdef").c_str()), 0);
    const BackupEntry e{"HomeDomain", "status", "abcdef", 0, false};
    auto written = extract_backup_entry(e, backup.path(), out.path());
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_TRUE(slurp(*written).starts_with("Name:"));
}

TEST(ExtractBackupEntry, LongNamesAreFittedKeepingTheExtension) {
    test::TempDir backup, out;
    backup.write("ab/abcdef", "content");
    // The flat name would be the domain, an underscore and 305 more bytes, past the usual 255-byte
    // limit on a file name. So it must be shortened while the extension survives.
    const BackupEntry e{"AppDomain-x", std::string(300, 'n') + ".heic", "abcdef", 7, false};
    auto first = extract_backup_entry(e, backup.path(), out.path());
    // Extracting again must produce a second, distinct name instead of overwriting the first.
    auto second = extract_backup_entry(e, backup.path(), out.path());
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_TRUE(second.ok()) << second.error().message;
    for (const auto& p : {*first, *second}) {
        EXPECT_LE(p.filename().string().size(), 255u);
        EXPECT_EQ(p.extension(), ".heic");
        EXPECT_EQ(slurp(p), "content");
    }
    EXPECT_NE(*first, *second);
}

TEST(ExtractBackupEntry, AStopInsideALargeBlobLeavesNothing) {
    test::TempDir backup, out;
    backup.write("ab/abcdef", std::string(10 << 20, 'v'));
    const BackupEntry e{"CameraRollDomain", "Media/clip.mov", "abcdef", 10 << 20, false};
    std::uint64_t heard = 0;
    // The callback gets each chunk's byte count and returns whether to go on. With 4 MiB chunks,
    // heard is 4 MiB after the first (go on) and 8 MiB after the second (stop), before the 10 MiB
    // end is reached.
    auto r = extract_backup_entry(e, backup.path(), out.path(), [&](std::uint64_t n) {
        EXPECT_LE(n, 4u << 20);
        heard += n;
        return heard < (5u << 20);
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Stopped);
    // The partly written copy must be removed, not left behind truncated.
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

}  // namespace
}  // namespace mlr
