// The scan reads ahead (several chunks at once on helper threads when the
// medium offers a reader per thread, else in one stream), searches on helper
// threads and serves candidates from the chunk in memory: its hits, their
// order, its progress reports and its errors must stay exactly those of the
// plain algorithm, written out here chunk after chunk, over media full of
// magics, damage and seams.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/carver/candidate.hpp"
#include "core/carver/deep_scan.hpp"
#include "core/carver/scan_rows.hpp"
#include "core/carver/signature_scanner.hpp"
#include "support/long_test.hpp"
#include "support/mem_reader.hpp"

namespace mlr {
namespace {

using test::MemReader;

struct Outcome {
    bool ok = true;
    std::string error;
    std::vector<Hit> hits;
    std::vector<std::uint64_t> done;  // bytes_done of each report
    std::vector<std::uint64_t> files;
};

}  // namespace

void PrintTo(const Hit& h, std::ostream* os) {
    *os << h.key << "@" << h.offset << "+" << h.size << "/" << size_source_name(h.size_source);
}

namespace {

// A capped hit ends where the nearest hit that begins after it begins.
Outcome end_capped(Outcome out) {
    std::vector<std::uint64_t> starts;
    for (const Hit& h : out.hits) starts.push_back(h.offset);
    std::sort(starts.begin(), starts.end());
    for (Hit& h : out.hits) {
        if (h.size_source != SizeSource::Capped) continue;
        const auto next = std::upper_bound(starts.begin(), starts.end(), h.offset);
        if (next != starts.end()) h.size = std::min(h.size, *next - h.offset);
    }
    return out;
}

// The scan reads a chunk's whole sectors, then the few bytes past them. Over
// a medium that fails to position from some offset on, the second read fails
// where one read of the whole would not; anywhere else the two agree.
Result<std::uint64_t> read_as_the_scan(MemReader& medium, std::uint64_t pos, std::span<std::uint8_t> buf) {
    const std::uint64_t body = buf.size() / medium.sector_size() * medium.sector_size();
    if (pos % medium.sector_size() != 0 || body == 0 || body == buf.size()) return medium.read_at(pos, buf);
    auto first = medium.read_at(pos, buf.first(body));
    if (!first || *first < body) return first;
    auto rest = medium.read_at(pos + body, buf.subspan(body));
    return body + (rest ? *rest : 0);
}

// Candidates read what the scan read where their bytes lie in its chunk (a
// medium that fails from some offset on gave the chunk bytes that a read
// starting past that offset would not), the medium itself elsewhere.
class ChunkFirst final : public ReadAt {
public:
    ChunkFirst(MemReader& medium, std::uint64_t pos, std::span<const std::uint8_t> chunk)
        : medium_(medium), pos_(pos), chunk_(chunk) {}
    Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        if (offset < pos_ || offset >= pos_ + chunk_.size()) return medium_.read_at(offset, buf);
        const std::uint64_t n = std::min<std::uint64_t>(buf.size(), pos_ + chunk_.size() - offset);
        std::memcpy(buf.data(), chunk_.data() + (offset - pos_), n);
        if (n == buf.size()) return n;
        auto rest = medium_.read_at(offset + n, buf.subspan(n));
        return n + (rest ? *rest : 0);
    }
    std::uint64_t size() const override { return medium_.size(); }
    std::uint32_t sector_size() const override { return medium_.sector_size(); }

private:
    MemReader& medium_;
    std::uint64_t pos_;
    std::span<const std::uint8_t> chunk_;
};

// The plain algorithm: one read per chunk, every magic found by comparing at
// every place, candidates decided by reading the medium itself.
Outcome reference(const std::vector<FormatSpec>& rows, MemReader& medium, const ScanOptions& o, int stop_after) {
    Outcome out;
    const std::uint64_t size = medium.size();
    const std::uint64_t end = std::min(o.end.value_or(size), size);
    if (rows.empty() || o.start >= end) return out;
    std::uint64_t max_len = 1;
    for (const auto& r : rows) max_len = std::max<std::uint64_t>(max_len, r.magic.size());
    const std::uint64_t chunk = std::clamp(o.chunk_size, kMinScanChunk, kMaxScanChunk), overlap = max_len - 1;
    // At one end the longer magic first, then the earlier row.
    std::vector<std::size_t> by_len(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) by_len[i] = i;
    std::stable_sort(by_len.begin(), by_len.end(),
                     [&](std::size_t a, std::size_t b) { return rows[a].magic.size() > rows[b].magic.size(); });

    std::vector<std::uint8_t> buf(chunk + overlap);
    std::uint64_t pos = o.start, covered = 0, examined = 0, step = medium.sector_size(), last_bad = 0;
    bool stopped = false;
    while (!stopped) {
        const std::uint64_t want = std::min(chunk + overlap, end - pos);
        auto got = read_as_the_scan(medium, pos, std::span<std::uint8_t>(buf.data(), want));
        if (!got) {
            out.ok = false;
            out.error = got.error().message;
            break;
        }
        const std::uint64_t n = *got;
        const std::uint64_t sector = medium.sector_size();
        if (n == 0 || (n <= overlap && pos + n < end)) {
            // Past the sector that gives nothing, twice as far each time.
            const std::uint64_t bad = pos + n;
            last_bad = bad - bad % sector;
            pos = last_bad + step;
            step = std::min<std::uint64_t>(step * 2, 64 << 20);
            if (pos >= end) break;
            continue;
        }
        if (step > sector) {
            // Back by halves to the first sector that reads after the last bad one.
            step = sector;
            std::uint64_t lo = last_bad, hi = pos;
            std::vector<std::uint8_t> one(sector);
            while (hi - lo > sector) {
                const std::uint64_t mid = lo + std::max<std::uint64_t>((hi - lo) / (2 * sector), 1) * sector;
                auto r = medium.read_at(mid, one);
                (r && *r > 0 ? hi : lo) = mid;
            }
            if (hi < pos) {
                pos = hi;
                continue;
            }
        }
        std::uint64_t decisions = 0;
        for (std::uint64_t e = 1; e <= n && !stopped; ++e) {
            for (std::size_t i : by_len) {
                const FormatSpec& row = rows[i];
                const std::uint64_t len = row.magic.size();
                if (len > e || std::memcmp(buf.data() + e - len, row.magic.data(), len) != 0) continue;
                if (pos + e <= examined) continue;  // seen whole by the chunk before
                const std::uint64_t abs = pos + e - len;
                if (abs < row.magic_offset) continue;
                const std::uint64_t offset = abs - row.magic_offset;
                if (offset < o.start || (o.alignment >= 2 && offset % o.alignment != 0)) continue;
                if (o.skip_nested && offset < covered) continue;
                ChunkFirst seen(medium, pos, std::span<const std::uint8_t>(buf.data(), n));
                auto hit = decide_candidate(row, seen, offset);
                if (hit) {
                    if (hit->size_source != SizeSource::Capped) covered = std::max(covered, hit->offset + hit->size);
                    out.hits.push_back(*hit);
                    if (o.max_results != 0 && out.hits.size() >= o.max_results) return end_capped(out);
                }
                // A report after every 4096 decisions, within the chunk.
                if (++decisions % 4096 == 0) {
                    out.done.push_back(pos + e - o.start);
                    out.files.push_back(out.hits.size());
                    if (stop_after >= 0 && static_cast<int>(out.done.size()) >= stop_after) {
                        stopped = true;
                        break;
                    }
                }
            }
        }
        if (stopped) break;
        examined = pos + n;
        out.done.push_back(pos + n - o.start);
        out.files.push_back(out.hits.size());
        if (stop_after >= 0 && static_cast<int>(out.done.size()) >= stop_after) break;
        if (n <= overlap) break;
        pos += n - overlap;
        if (pos >= end) break;
    }
    std::stable_sort(out.hits.begin(), out.hits.end(), [](const Hit& a, const Hit& b) { return a.offset < b.offset; });
    return end_capped(out);
}

Outcome ours(const std::vector<FormatSpec>& rows, ReadAt& medium, const ScanOptions& o, int stop_after) {
    SignatureScanner s = build_scanner_over(rows, o);
    Outcome out;
    auto found = scan_hits(s, medium, o, [&](const ProgressUpdate& u) {
        out.done.push_back(u.bytes_done);
        out.files.push_back(u.files);
        return stop_after < 0 || static_cast<int>(out.done.size()) < stop_after;
    });
    if (found.stopped_by) {
        out.ok = false;
        out.error = found.stopped_by->message;
    }
    out.hits = std::move(found.hits);
    return out;
}

// Each shard is its own test, so that they run side by side, with a fixed
// seed of its own so that a failure reproduces; the sanitizers' build runs the
// first rounds of each shard's sequence. Every shard meets damaged media, both
// ways of reading, dense stretches that cut a chunk and skipped candidates.
constexpr int kShards = 10;

class ScanEquivalence : public testing::TestWithParam<int> {};

TEST_P(ScanEquivalence, RandomMediaGiveThePlainAlgorithmsResults) {
    static const std::uint8_t kFlv[] = {0x46, 0x4C, 0x56, 0x01};
    FormatSpec mp4 = test::row("mp4", test::kFtyp, 8, 3000);
    mp4.magic_offset = 4;
    FormatSpec pdf = test::row("pdf", test::kPdfMagic, 100, 50000);
    pdf.footer = std::span<const std::uint8_t>(test::kPdfFooter);
    pdf.footer_extra = 2;
    FormatSpec jpeg = test::jpeg_row(16, 20000);
    jpeg.strict_size = false;
    const std::vector<FormatSpec> rows = {test::header_row("sqlite", test::kSqliteMagic),
                                          test::header_row("cr2", test::kCr2Magic),
                                          pdf,
                                          test::header_row("tiff_le", test::kTiffLeMagic),
                                          mp4,
                                          test::row("flv", kFlv, 64, 5000),
                                          jpeg};
    const std::span<const std::uint8_t> pieces[] = {test::kJpegMagic, test::kJpegFooter, test::kPdfMagic,
                                                    test::kPdfFooter, test::kTiffLeMagic, test::kCr2Magic,
                                                    test::kFtyp,      test::kSqliteMagic, kFlv};

    const int shard = GetParam();
    std::mt19937_64 rng(4 + static_cast<std::uint64_t>(shard));
    const auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(rng() % n); };
    const int rounds = test::cases_for_build(15, 6);
    const std::uint64_t dense_spread = test::cases_for_build(250'000, 30'000);
    int compared_hits = 0, damaged = 0, cut_rounds = 0, skipping = 0;
    // Quick to decide: sized by a header field, or not at all.
    const std::span<const std::uint8_t> quick[] = {test::kTiffLeMagic, test::kFtyp, kFlv};
    for (int round = 0; round < rounds; ++round) {
        // Every fourth round, from the second, repeats a quick magic over more
        // than a chunk, with nothing that keeps the scan from reaching it, so
        // that every shard cuts chunks.
        const bool cutting = round % 4 == 1;
        const std::uint64_t size = 70'000 + pick(400'000) + (cutting ? 200'000 : 0);
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        // Magics at random places, many near the seams of 64 KiB chunks, some
        // with a size field after them.
        for (int i = 0; i < 120; ++i) {
            const auto& p = pieces[pick(std::size(pieces))];
            std::uint64_t at = pick(3) == 0 ? (1 + pick(size / 65536)) * 65536 + pick(36) - 20 : pick(size);
            if (pick(4) == 0) at = at / 512 * 512;
            if (at + p.size() + 20 > size) continue;
            std::memcpy(bytes.data() + at, p.data(), p.size());
            const std::uint32_t len = static_cast<std::uint32_t>(16 + pick(4000));
            std::memcpy(bytes.data() + at + (p.size() <= 12 ? 12 : 16), &len, 4);
        }
        // Now and then a stretch of one magic repeated, holding more
        // occurrences than the list of a chunk keeps. The plain algorithm
        // searches a trailer afresh for each of them: shorter stretches (still
        // denser than a chunk keeps) under the sanitizers.
        const bool dense = cutting || pick(4) == 0;
        if (dense) {
            const auto& p = cutting ? quick[pick(std::size(quick))] : pieces[pick(std::size(pieces))];
            const std::uint64_t from = pick(size / 2);
            const std::uint64_t to = std::min<std::uint64_t>(size, from + (cutting ? 140'000 : 40'000) + pick(dense_spread));
            for (std::uint64_t at = from; at + p.size() <= to; at += p.size())
                std::memcpy(bytes.data() + at, p.data(), p.size());
        }
        MemReader medium(bytes, pick(2) == 0 ? 512 : 4096);
        const int bad = cutting ? 0 : static_cast<int>(pick(4));
        for (int i = 0; i < bad; ++i) {
            const std::uint64_t from = pick(size);
            medium.add_bad_range(from, from + 1 + pick(pick(2) == 0 ? 30 : 80'000));
        }
        const bool fails = !cutting && pick(8) == 0;
        if (fails) medium.fail_positioning_from(pick(size));
        const bool damage = bad > 0 || fails;

        ScanOptions o;
        const std::uint64_t chunks[] = {0, 65'536, 65'537, 70'000, 131'072};
        o.chunk_size = chunks[pick(std::size(chunks))];
        const std::uint64_t alignments[] = {0, 1, 3, 512};
        o.alignment = alignments[pick(cutting ? 2 : std::size(alignments))];
        o.skip_nested = pick(2) == 0;
        o.max_results = !cutting && pick(3) == 0 ? 1 + pick(6) : 0;
        o.start = !cutting && pick(2) == 0 ? pick(size / 2) : 0;
        if (!cutting && pick(3) == 0) o.end = o.start + pick(size);
        // (Where a stop comes, and where progress is reported, depend on the
        // chunks, which a dense stretch cuts short.)
        const int stop_after = !dense && pick(4) == 0 ? static_cast<int>(1 + pick(3)) : -1;

        const std::string name = "shard " + std::to_string(shard) + " round " + std::to_string(round) + ": " +
                                 std::to_string(size) + " bytes, chunk " + std::to_string(o.chunk_size) +
                                 ", alignment " + std::to_string(o.alignment) + (dense ? ", dense" : "") +
                                 (damage ? ", damaged" : "") + (o.skip_nested ? ", skipping nested" : "") +
                                 (o.max_results ? ", at most " + std::to_string(o.max_results) + " hits" : "");
        test::announce_case(name);
        SCOPED_TRACE(name);
        const Outcome want = reference(rows, medium, o, stop_after);
        // Read in one stream by the scan's thread, and read ahead by the helpers.
        MemReader copies = medium;
        copies.offer_parallel_readers();
        const bool limited = o.max_results != 0 && want.hits.size() >= o.max_results;
        bool cut = false;
        for (ReadAt* read : {static_cast<ReadAt*>(&medium), static_cast<ReadAt*>(&copies)}) {
            SCOPED_TRACE(read == &medium ? "one stream" : "helpers read");
            const Outcome got = ours(rows, *read, o, stop_after);
            ASSERT_EQ(got.ok, want.ok) << got.error << want.error;
            EXPECT_EQ(got.error, want.error);
            // A failed read keeps what was found before it.
            ASSERT_EQ(got.hits, want.hits);
            if (want.ok && !dense) {
                EXPECT_EQ(got.done, want.done);
                EXPECT_EQ(got.files, want.files);
            } else if (want.ok && !want.done.empty() && !limited) {
                // Cut chunks report progress at more places; it ends at the same
                // (unless the result limit ends the scan within a chunk that
                // the plain algorithm reads whole).
                ASSERT_FALSE(got.done.empty());
                EXPECT_EQ(got.done.back(), want.done.back());
                EXPECT_EQ(got.files.back(), want.files.back());
                cut = cut || got.done.size() > want.done.size();
            }
        }
        compared_hits += static_cast<int>(want.hits.size());
        damaged += damage;
        cut_rounds += cut;
        skipping += o.skip_nested && !want.hits.empty();
    }
    EXPECT_GT(compared_hits, 3 * rounds) << "the media hold enough candidates to compare";
    EXPECT_GT(damaged, 0);
    EXPECT_GT(cut_rounds, 0);
    EXPECT_GT(skipping, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, ScanEquivalence, testing::Range(0, kShards));

}  // namespace
}  // namespace mlr
