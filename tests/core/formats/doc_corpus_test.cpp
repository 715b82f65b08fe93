// Real files made by Debian's tools (scripts/make-format-corpus-docs) against
// the rows of the format table that recognise them.
#include <set>

#include "core/formats/format_functions.hpp"
#include "tests/core/formats/byte_builder.hpp"

namespace mlr::test {
namespace {

std::vector<CorpusFile> docs_with_size_finder() {
    std::vector<CorpusFile> out;
    for (auto& f : corpus_group("docs"))
        if (table_row(f.key).size_fn != nullptr) out.push_back(std::move(f));
    return out;
}

TEST(DocCorpus, CoversEveryToolMadeFormat) {
    std::set<std::string> keys, exts;
    for (const auto& f : corpus_group("docs")) {
        keys.insert(f.key);
        exts.insert(f.ext);
    }
    for (const char* k : {"zip", "7z", "gzip", "bzip2", "xz", "tar", "iso", "sqlite", "elf", "pe", "class", "ole2",
                          "pdf", "pcap", "xml", "bplist"})
        EXPECT_TRUE(keys.count(k)) << "no corpus file for " << k;
    for (const char* e : {"docx", "xlsx", "pptx", "odt", "epub", "jar", "apk", "doc", "xls"})
        EXPECT_TRUE(exts.count(e)) << "no corpus file refined to " << e;
}

// A real file inside a medium gets exactly its own length, wherever it lies
// and whatever follows it. Cut at half, with the medium ending there, a file
// of a strict row is dropped: no size, or one larger than the bytes left. The
// walkers (ZIP, tar) cannot get past the cut at all; the header-based rows
// still read the whole length from the header.
TEST(DocCorpus, EveryFileGetsItsOwnLengthAndHalfFilesAreDropped) {
    const auto files = docs_with_size_finder();
    EXPECT_GE(files.size(), 18u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name());
        const auto row = table_row(f.key);
        const auto bytes = read_bytes(f.path);
        for (std::uint64_t offset : {1u, 4103u})
            for (std::uint64_t tail : {0u, 8192u})
                EXPECT_EQ(run_placed(row.size_fn, bytes, tail, offset), f.length) << offset << " " << tail;
        if (!row.strict_size) continue;
        const auto half = truncated(bytes, f.length / 2);
        const auto cut = run_placed(row.size_fn, half, 0);
        EXPECT_TRUE(!cut || *cut > half.size()) << "half gives " << *cut;
        if (f.key == "zip" || f.key == "tar") {
            EXPECT_EQ(cut, std::nullopt);
        }
    }
}

// A PDF cut before its last end marker gives no size: the trailer search takes over.
TEST(DocCorpus, HalfPdfGivesNoSize) {
    for (const auto& f : corpus_with_key("pdf")) {
        SCOPED_TRACE(f.name());
        EXPECT_EQ(run_placed(size_pdf, truncated(read_bytes(f.path), f.length / 2), 0), std::nullopt);
    }
}

TEST(DocCorpus, RefinersGiveEachFileItsExtension) {
    for (const auto& f : corpus_group("docs")) {
        SCOPED_TRACE(f.name());
        const auto row = table_row(f.key);
        std::string_view ext = row.ext;
        if (row.ext_fn) ext = run_placed(row.ext_fn, read_bytes(f.path), 100, 333).value_or(row.ext);
        EXPECT_EQ(ext, f.ext);
    }
}

}  // namespace
}  // namespace mlr::test
