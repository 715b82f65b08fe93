#include "core/carver/deep_scan.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/carver/scan_rows.hpp"
#include "core/carver/chunk_workers.hpp"
#include "core/carver/signature_scanner.hpp"
#include "support/mem_reader.hpp"

namespace mlr {
namespace {

using test::Image;
using test::MemReader;

constexpr std::uint64_t kChunk = 64 * 1024;

// "key@offset+size/h|f|c" per hit, in the returned order.
std::string brief(const std::vector<Hit>& hits) {
    std::string out;
    for (const Hit& h : hits) {
        if (!out.empty()) out += ' ';
        out += h.key + "@" + std::to_string(h.offset) + "+" + std::to_string(h.size) + "/" +
               size_source_name(h.size_source).substr(0, 1).data()[0];
    }
    return out;
}

struct ScanRun {
    std::vector<Hit> hits;
    std::vector<ProgressUpdate> reports;
};

ScanRun scan(std::vector<FormatSpec> rows, ReadAt& medium, const ScanOptions& o, int stop_after_reports = -1) {
    SignatureScanner s = build_scanner_over(std::move(rows), o);
    ScanRun run;
    auto found = scan_hits(s, medium, o, [&](const ProgressUpdate& u) {
        run.reports.push_back(u);
        return stop_after_reports < 0 || static_cast<int>(run.reports.size()) < stop_after_reports;
    });
    EXPECT_FALSE(found.stopped_by);
    run.hits = std::move(found.hits);
    return run;
}

TEST(BuildScanner, KeepsCarvableRowsInCatalogueOrder) {
    const auto all = build_scanner(ScanOptions{});
    ASSERT_EQ(all.entries().size(), 39u);
    EXPECT_EQ(all.entries().front().key, "sqlite");
    EXPECT_EQ(all.entries().back().key, "pe");
    EXPECT_EQ(all.max_magic_len(), 16u);
    for (const auto& e : all.entries()) EXPECT_TRUE(e.key != "bplist" && e.key != "xml") << e.key;
    for (std::uint32_t i = 0; i < all.pattern_entry().size(); ++i) EXPECT_EQ(all.pattern_entry()[i], i);

    ScanOptions o;
    o.categories = {Category::Audio, Category::System};
    std::vector<std::string> keys;
    const SignatureScanner some = build_scanner(o);
    for (const auto& e : some.entries()) keys.emplace_back(e.key);
    // mp4 takes part for the M4A audio files it names.
    EXPECT_EQ(keys, (std::vector<std::string>{"lnk", "evtx", "mp4", "ogg", "flac", "midi", "riff", "pcap", "mp3_id3"}));

    o = {};
    o.formats = {"pcap", "zip", "xml", "ZIP"};  // xml is not carvable; keys are case-sensitive
    const auto two = build_scanner(o);
    ASSERT_EQ(two.entries().size(), 2u);
    EXPECT_EQ(two.entries()[0].key, "zip");
    EXPECT_EQ(two.max_magic_len(), 4u);
}

TEST(DeepScan, NothingToLookForReadsNothing) {
    MemReader medium(Image(100000).put(5000, test::kPdfMagic).bytes);
    ScanOptions none;
    none.formats = {"bplist", "nothing"};
    EXPECT_EQ(build_scanner(none).max_magic_len(), 1u);
    ScanOptions past_end;
    past_end.start = 100000;
    for (const ScanOptions& o : {none, past_end}) {
        int reports = 0;
        auto found = deep_scan(medium, o, [&](const ProgressUpdate&) { return ++reports, true; });
        EXPECT_FALSE(found.stopped_by);
        EXPECT_TRUE(found.hits.empty());
        EXPECT_EQ(reports, 0);
    }
    EXPECT_EQ(medium.reads(), 0u);
}

TEST(DeepScan, RowsOfTheRealTableWithoutFunctions) {
    // flv, rtf, pst, evtx and pcap have no format function: trailer-less rows
    // capped at their maximum, at the end of the medium, or where the next hit begins.
    const std::uint8_t flv[] = {0x46, 0x4C, 0x56, 0x01}, rtf[] = {'{', '\\', 'r', 't', 'f'},
                       evtx[] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0}, pcap[] = {0xD4, 0xC3, 0xB2, 0xA1};
    Image img(40 * 1024 * 1024);
    img.put(512, flv).put(8192, rtf).put(20 * 1024 * 1024, evtx).put(40 * 1024 * 1024 - 100, pcap);
    MemReader medium(img.bytes);
    ScanOptions o;
    o.formats = {"flv", "rtf", "evtx", "pcap"};
    auto found = deep_scan(medium, o);
    ASSERT_FALSE(found.stopped_by);
    const std::vector<Hit>& hits = found.hits;
    const std::uint64_t n = img.bytes.size();
    EXPECT_EQ(brief(hits), "flv@512+7680/c rtf@8192+" + std::to_string(20 * 1024 * 1024 - 8192) +
                                "/c evtx@20971520+16777216/c pcap@" + std::to_string(n - 100) + "+100/c");
    EXPECT_EQ(hits[1].label, "Document RTF");
    EXPECT_EQ(hits[1].ext, "rtf");
    EXPECT_EQ(hits[1].category, Category::Document);
}

TEST(DeepScan, MagicAwayFromTheStartOfTheFile) {
    FormatSpec mp4 = test::row("mp4", test::kFtyp, 8, 1000);
    mp4.magic_offset = 4;
    const struct {
        std::uint64_t at;  // where "ftyp" stands
        const char* expect;
    } cases[] = {{2, ""}, {4, "mp4@0+1000/c"}, {3000, "mp4@2996+1000/c"}};
    for (const auto& c : cases) {
        MemReader medium(Image(5000).put(c.at, test::kFtyp).bytes);
        EXPECT_EQ(brief(scan({mp4}, medium, {}).hits), c.expect) << c.at;
    }
}

TEST(DeepScan, Alignment) {
    MemReader medium(Image(4096).jpeg(1000, 20).jpeg(1024, 30).bytes);
    const struct {
        std::uint64_t alignment;
        const char* expect;
    } cases[] = {{0, "jpeg@1000+20/f jpeg@1024+30/f"},
                 {1, "jpeg@1000+20/f jpeg@1024+30/f"},
                 {512, "jpeg@1024+30/f"},
                 {1000, "jpeg@1000+20/f"}};
    for (const auto& c : cases) {
        ScanOptions o;
        o.alignment = c.alignment;
        EXPECT_EQ(brief(scan({test::jpeg_row()}, medium, o).hits), c.expect) << c.alignment;
    }
}

TEST(DeepScan, AlignmentCountsFromTheMediumNotFromStart) {
    MemReader medium(Image(4096).jpeg(1024, 30).jpeg(1124, 30).bytes);
    ScanOptions o;
    o.alignment = 512;
    o.start = 100;
    EXPECT_EQ(brief(scan({test::jpeg_row()}, medium, o).hits), "jpeg@1024+30/f");
    o.start = 1025;  // a file that would begin before start is ignored
    EXPECT_EQ(brief(scan({test::jpeg_row()}, medium, o).hits), "");
}

TEST(DeepScan, NestedFiles) {
    // A TIFF with the cr2 magic: tiff_le's magic ends first and is examined
    // first; a JPEG thumbnail lies inside it.
    Image img(8192);
    img.put(512, test::kCr2Magic).put_u32le(512 + 12, 3000).jpeg(1024, 100);
    MemReader medium(img.bytes);
    const std::vector<FormatSpec> rows = {test::header_row("cr2", test::kCr2Magic),
                                          test::header_row("tiff_le", test::kTiffLeMagic), test::jpeg_row()};
    ScanOptions o;
    o.skip_nested = true;
    EXPECT_EQ(brief(scan(rows, medium, o).hits), "tiff_le@512+3000/h");
    o.skip_nested = false;
    EXPECT_EQ(brief(scan(rows, medium, o).hits), "tiff_le@512+3000/h cr2@512+3000/h jpeg@1024+100/f");
}

int g_validations = 0;
bool counting_validator(ProbeCtx&) { return ++g_validations, true; }

TEST(DeepScan, SizeBoundsAndSources) {
    FormatSpec pdf = test::row("pdf", test::kPdfMagic, 512, 256 * 1024 * 1024);
    pdf.footer = std::span<const std::uint8_t>(test::kPdfFooter);
    pdf.footer_extra = 2;
    pdf.validate_fn = counting_validator;

    // A trailer found: its end plus the extra bytes; below min_size: capped.
    Image found(300000);
    found.put(0, test::kPdfMagic).put(1000, test::kPdfFooter).put(4096, test::kPdfMagic).put(4200, test::kPdfFooter);
    MemReader m1(found.bytes);
    EXPECT_EQ(brief(scan({pdf}, m1, {}).hits), "pdf@0+1007/f pdf@4096+" + std::to_string(300000 - 4096) + "/c");

    // No trailer within the limit: the bytes left on the medium.
    MemReader m2(Image(200000).put(100, test::kPdfMagic).bytes);
    EXPECT_EQ(brief(scan({pdf}, m2, {}).hits), "pdf@100+199900/c");

    // ...or the row's maximum, when that comes first.
    pdf.max_size = 10000;
    MemReader m3(Image(200000).put(100, test::kPdfMagic).bytes);
    EXPECT_EQ(brief(scan({pdf}, m3, {}).hits), "pdf@100+10000/c");

    // Within min_size of the end: ignored before the validator runs.
    g_validations = 0;
    MemReader m4(Image(2000).put(1000, test::kPdfMagic).put(1489, test::kPdfMagic).bytes);
    EXPECT_EQ(brief(scan({pdf}, m4, {}).hits), "pdf@1000+1000/c");
    EXPECT_EQ(g_validations, 1);

    // A strict row whose size finder fails, or gives a size past the limit or
    // below the minimum, drops the candidate.
    Image strict(4096);
    strict.put(0, test::kSqliteMagic).put_u32le(16, 5000);
    strict.put(1024, test::kSqliteMagic).put_u32le(1040, 8);
    strict.put(2048, test::kSqliteMagic).put_u32le(2064, 100);
    strict.put(4080, test::kSqliteMagic);  // its length field lies past the end
    MemReader m5(strict.bytes);
    EXPECT_EQ(brief(scan({test::header_row("sqlite", test::kSqliteMagic)}, m5, {}).hits), "sqlite@2048+100/h");
}

TEST(DeepScan, CappedHitHidesNothingAndEndsAtTheNextHit) {
    // A gzip-like row without size finder or trailer near the start, then real
    // files: they are all found with nested files skipped, and the capped hit
    // ends where the next hit begins (or at its cap, the last one).
    const std::uint8_t gz[] = {0x1F, 0x8B, 0x08};
    const FormatSpec gzip = test::row("gzip", gz, 64, 1 << 20);
    const std::vector<FormatSpec> rows = {gzip, test::header_row("sqlite", test::kSqliteMagic), test::jpeg_row()};
    Image img(200000);
    img.put(512, gz).jpeg(4096, 100).put(8192, test::kSqliteMagic).put_u32le(8192 + 16, 2000).put(9000, gz);
    img.jpeg(20000, 300).put(20100, gz);  // a capped hit inside a settled one
    MemReader medium(img.bytes);
    const struct {
        bool skip_nested;
        std::uint64_t max_results;
        const char* expect;
    } cases[] = {
        {true, 0, "gzip@512+3584/c jpeg@4096+100/f sqlite@8192+2000/h jpeg@20000+300/f"},
        {false, 0,
         "gzip@512+3584/c jpeg@4096+100/f sqlite@8192+2000/h gzip@9000+11000/c jpeg@20000+300/f "
         "gzip@20100+179900/c"},
        // Ended by the count: the hits in the order found, bounded by one another.
        {true, 2, "gzip@512+3584/c jpeg@4096+100/f"},
        {false, 1, "gzip@512+199488/c"},
    };
    for (const auto& c : cases) {
        ScanOptions o;
        o.skip_nested = c.skip_nested;
        o.max_results = c.max_results;
        EXPECT_EQ(brief(scan(rows, medium, o).hits), c.expect) << c.skip_nested << " " << c.max_results;
    }
    // The cap still holds when the next hit lies beyond it.
    FormatSpec small = gzip;
    small.max_size = 1000;
    EXPECT_EQ(brief(scan({small, test::jpeg_row()}, medium, {}).hits),
              "gzip@512+1000/c jpeg@4096+100/f gzip@9000+1000/c jpeg@20000+300/f gzip@20100+1000/c");
}

TEST(DeepScan, MaxResultsGivesTheHitsInTheOrderFound) {
    // An mp4-like file at 0 ("ftyp" ends at 8) and a JPEG at 1 (its magic ends
    // at 4): the JPEG is found first. The capped mp4 ends where the JPEG begins.
    FormatSpec mp4 = test::row("mp4", test::kFtyp, 8, 100);
    mp4.magic_offset = 4;
    Image img(1000);
    img.put(4, test::kFtyp).jpeg(1, 20);
    MemReader medium(img.bytes);
    const struct {
        std::uint64_t max;
        const char* expect;
    } cases[] = {{0, "mp4@0+1/c jpeg@1+20/f"}, {1, "jpeg@1+20/f"}, {2, "jpeg@1+20/f mp4@0+1/c"}};
    for (const auto& c : cases) {
        ScanOptions o;
        o.max_results = c.max;
        const ScanRun r = scan({mp4, test::jpeg_row()}, medium, o);
        EXPECT_EQ(brief(r.hits), c.expect) << c.max;
        EXPECT_EQ(r.reports.empty(), c.max != 0) << "no progress after the last hit";
    }
}

TEST(DeepScan, ProgressOncePerChunkAndStop) {
    // Three chunks of 64 KiB; a JPEG in each. The last full read ends at the
    // end of the medium, yet the scan moves on by chunk - overlap and reads
    // the overlap once more: a fourth report, at the end again.
    const std::uint64_t n = 3 * kChunk;
    MemReader medium(Image(n).jpeg(kChunk - 1000, 20).jpeg(100, 20).jpeg(kChunk + 100, 20).jpeg(2 * kChunk + 100, 20).bytes);
    ScanOptions o;
    o.chunk_size = 0;  // behaves as 64 KiB
    const ScanRun all = scan({test::jpeg_row()}, medium, o);
    EXPECT_EQ(all.hits.size(), 4u);
    ASSERT_EQ(all.reports.size(), 4u);
    const std::uint64_t overlap = 2;
    EXPECT_EQ(all.reports[0].bytes_done, kChunk + overlap);
    EXPECT_EQ(all.reports[0].files, 2u);
    EXPECT_EQ(all.reports[1].bytes_done, 2 * kChunk + overlap);
    EXPECT_EQ(all.reports[2].bytes_done, n);
    EXPECT_EQ(all.reports[3].bytes_done, n);
    for (const auto& r : all.reports) {
        EXPECT_EQ(r.bytes_total, n);
        EXPECT_EQ(r.phase, ProgressPhase::Scanning);
    }

    // Stopped after the first chunk: that chunk's hits, sorted, as a success.
    const ScanRun stopped = scan({test::jpeg_row()}, medium, o, 1);
    EXPECT_EQ(brief(stopped.hits), "jpeg@100+20/f jpeg@64536+20/f");
}

TEST(DeepScan, DenseCandidatesCostOnePassAndReportOften) {
    // A JPEG header every 16 bytes and no trailer anywhere: each candidate's
    // trailer search covers the bytes of the one before it.
    const std::uint64_t n = 1 << 20;
    Image img(n);
    for (std::uint64_t at = 0; at + 3 <= n; at += 16) img.put(at, test::kJpegMagic);
    MemReader medium(img.bytes);
    ScanOptions o;
    o.chunk_size = kChunk;
    const ScanRun r = scan({test::jpeg_row()}, medium, o);
    ASSERT_EQ(r.hits.size(), n / 16);
    EXPECT_EQ(brief({r.hits[1]}), "jpeg@16+16/c");
    // One pass over the medium, not one per candidate (a search reads 32 KiB at a time).
    EXPECT_LT(medium.reads(), 1000u);
    // 4096 candidates per chunk: a report after them, and one after the chunk
    // (and the last overlap, read again at the end).
    ASSERT_EQ(r.reports.size(), 2 * (n / kChunk) + 1);
    EXPECT_EQ(r.reports[0].bytes_done, 4095 * 16 + 3);
    EXPECT_EQ(r.reports[0].files, 4096u);
    for (std::size_t i = 1; i < r.reports.size(); ++i)
        EXPECT_LE(r.reports[i - 1].bytes_done, r.reports[i].bytes_done) << i;
    // A stop is seen at the first report, inside the first chunk.
    EXPECT_EQ(scan({test::jpeg_row()}, medium, o, 1).hits.size(), 4096u);
}

TEST(ReadAhead, SlotsSizedToWhatIsScanned) {
    const std::uint64_t MiB = 1024 * 1024, chunk = 8 * MiB;
    const struct {
        std::uint64_t total, chunk;
        unsigned threads;
        std::uint64_t slot, depth;
    } cases[] = {
        {100'000, chunk, 4, 100'000, 1},      // a small medium: one slot of its size
        {20 * MiB, chunk, 4, chunk + 15, 3},  // no more slots than chunks
        {1ull << 40, chunk, 4, chunk + 15, 6},
        {1ull << 40, chunk, 1, chunk + 15, 3},
        {1ull << 40, 64 * MiB, 4, 64 * MiB + 15, 2},  // read-ahead memory bounded
    };
    for (const auto& c : cases) {
        const ReadAheadPlan p = plan_read_ahead(c.total, c.chunk, 15, c.threads);
        EXPECT_EQ(p.slot_bytes, c.slot) << c.total;
        EXPECT_EQ(p.depth, c.depth) << c.total;
    }
}

TEST(DeepScan, MagicAcrossAndInsideTheSeamOfTwoChunks) {
    // The chunks are 64 KiB apart and share max_magic_len - 1 = 15 bytes.
    const std::vector<FormatSpec> rows = {test::header_row("sqlite", test::kSqliteMagic), test::jpeg_row()};
    for (std::uint64_t at : {kChunk - 2, kChunk - 1, kChunk, kChunk + 5, kChunk + 13}) {
        MemReader medium(Image(3 * kChunk).jpeg(at, 40).bytes);
        ScanOptions o;
        o.chunk_size = kChunk;
        EXPECT_EQ(brief(scan(rows, medium, o).hits), "jpeg@" + std::to_string(at) + "+40/f") << at;
    }
}

TEST(DeepScan, UnreadableAreas) {
    const std::vector<FormatSpec> rows = {test::header_row("sqlite", test::kSqliteMagic), test::jpeg_row()};
    const struct {
        const char* name;
        std::uint64_t bad_from, bad_to;
        const char* expect;
        std::vector<std::uint64_t> done;  // bytes_done of each report
    } cases[] = {
        // Nothing readable at the start: the scan steps past the sector that
        // holds it (the medium's unit: the readable bytes after the damage in
        // that sector go with it) and reports no progress for it.
        {"hole", 0, 10, "jpeg@2000+40/f jpeg@65536+40/f jpeg@140000+40/f", {66063, 131599, 3 * kChunk, 3 * kChunk}},
        // A read that gives no more than the overlap before the end is a damaged area too.
        {"sliver", 10, 20, "jpeg@2000+40/f jpeg@65536+40/f jpeg@140000+40/f", {66063, 131599, 3 * kChunk, 3 * kChunk}},
        // A short read longer than the overlap is searched; the scan goes on
        // right after the sector where the medium stopped giving bytes.
        {"short", 1000, 1010, "jpeg@100+40/f jpeg@2000+40/f jpeg@65536+40/f jpeg@140000+40/f",
         {1000, 66575, 132111, 3 * kChunk, 3 * kChunk}},
        // One bad sector costs that sector: the file just after it is found.
        {"one bad sector", 1024, 1536, "jpeg@100+40/f jpeg@2000+40/f jpeg@65536+40/f jpeg@140000+40/f",
         {1024, 67087, 132623, 3 * kChunk, 3 * kChunk}},
        // A dead region: steps of 1, 2, 4... sectors, six reads to cross it,
        // then halving back to the first readable sector after it.
        {"dead region", 0, 20000, "jpeg@65536+40/f jpeg@140000+40/f", {86031, 151567, 3 * kChunk, 3 * kChunk}},
    };
    for (const auto& c : cases) {
        Image img(3 * kChunk);
        img.jpeg(100, 40).jpeg(2000, 40).jpeg(kChunk, 40).jpeg(140000, 40);
        MemReader medium(img.bytes);
        medium.add_bad_range(c.bad_from, c.bad_to);
        ScanOptions o;
        o.chunk_size = kChunk;
        const ScanRun r = scan(rows, medium, o);
        EXPECT_EQ(brief(r.hits), c.expect) << c.name;
        std::vector<std::uint64_t> done;
        for (const auto& u : r.reports) done.push_back(u.bytes_done);
        EXPECT_EQ(done, c.done) << c.name;
    }
}

TEST(DeepScan, ReadErrorKeepsTheHitsFoundBeforeIt) {
    // The third chunk's read fails: the hits of the first two come back, with why the scan ended.
    MemReader medium(Image(3 * kChunk).jpeg(100, 40).jpeg(kChunk + 100, 40).jpeg(2 * kChunk + 100, 40).bytes);
    medium.fail_positioning_from(2 * kChunk - 100);
    ScanOptions o;
    o.chunk_size = kChunk;
    SignatureScanner s = build_scanner_over({test::jpeg_row()}, o);
    auto found = scan_hits(s, medium, o, {});
    ASSERT_TRUE(found.stopped_by);
    EXPECT_EQ(found.stopped_by->message, "positionnement impossible");
    EXPECT_EQ(brief(found.hits), "jpeg@100+40/f jpeg@65636+40/f");
}

TEST(DeepScan, EndStopsTheSearchNotTheFile) {
    // The candidate before `end` may run past it, up to the end of the medium.
    MemReader medium(Image(300000).put(1000, test::kPdfMagic).put(250000, test::kPdfMagic).bytes);
    ScanOptions o;
    o.end = 200000;
    FormatSpec pdf = test::row("pdf", test::kPdfMagic, 512, 1 << 30);
    const ScanRun r = scan({pdf}, medium, o);
    EXPECT_EQ(brief(r.hits), "pdf@1000+299000/c");
    ASSERT_FALSE(r.reports.empty());
    EXPECT_EQ(r.reports.back().bytes_done, 200000u);
    o.end = 1u << 30;  // cut to the medium's size
    EXPECT_EQ(scan({pdf}, medium, o).hits.size(), 2u);
}

}  // namespace
}  // namespace mlr
