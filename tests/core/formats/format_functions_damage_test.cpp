// Every format function of the table, run over the real-file corpus and over
// damaged copies of it (cut short, bits flipped, random bytes behind a
// signature). Built with the sanitizers, this is where a read out of bounds,
// an overflow or a runaway walk shows up.
#include <gtest/gtest.h>

#include "tests/core/formats/byte_builder.hpp"

namespace mlr::test {
namespace {

struct Answers {
    bool valid = false;
    std::optional<std::uint64_t> size;
    std::optional<std::string> ext;
    bool operator==(const Answers&) const = default;
};

constexpr std::uint64_t kMaxReadsPerCall = 200'000;  // far above any sound walk; a runaway loop passes it

// Runs the row's functions, each on a fresh context as the scan gives them.
Answers run_row(const FormatSpec& row, MemReader& medium, std::uint64_t base, const std::string& what) {
    Answers a;
    const std::uint64_t limit = medium.size() - base;
    auto counted = [&](auto fn) {
        ProbeCtx ctx(medium, base, limit);
        const std::uint64_t before = medium.reads();
        auto r = fn(ctx);
        EXPECT_LE(medium.reads() - before, kMaxReadsPerCall) << row.key << " on " << what;
        return r;
    };
    if (row.validate_fn) a.valid = counted(row.validate_fn);
    if (row.size_fn) a.size = counted(row.size_fn);
    if (row.ext_fn) {
        auto ext = counted(row.ext_fn);
        if (ext) {
            a.ext = std::string(*ext);
            const bool plain = !ext->empty() && std::all_of(ext->begin(), ext->end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            });
            EXPECT_TRUE(plain) << row.key << " refines " << what << " to \"" << *ext << "\"";
        }
    }
    return a;
}

// Each row on `file` inside noise: answers are the same on a second try, and
// a validator's answer depends only on the first 20 bytes (the icon's reads
// its whole directory and its first image: its own tests bound it).
void run_every_row(const Bytes& file, std::uint64_t tail, const std::string& what) {
    constexpr std::uint64_t kOffset = 777;
    auto placed = place_in_noise(file, kOffset, tail, file.size());
    auto head = place_in_noise(truncated(file, 20), kOffset, 0);
    for (const auto& row : format_table()) {
        const Answers first = run_row(row, placed.reader, kOffset, what);
        EXPECT_EQ(run_row(row, placed.reader, kOffset, what), first) << row.key << " on " << what;
        if (row.validate_fn && row.key != "ico") {
            ProbeCtx ctx(head.reader, kOffset, head.reader.size() - kOffset);
            EXPECT_EQ(row.validate_fn(ctx), first.valid) << row.key << " on the first 20 bytes of " << what;
        }
    }
}

TEST(FormatFunctions, SurviveTheCorpusAndItsDamagedCopies) {
    const auto files = corpus_all();
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
        const auto bytes = read_bytes(f.path);
        run_every_row(bytes, 1000, f.name());
        for (std::size_t cut : {bytes.size() / 2, bytes.size() / 3, std::size_t{12}, bytes.size() - 1})
            run_every_row(truncated(bytes, cut), 0, f.name() + " cut at " + std::to_string(cut));
        for (std::uint64_t seed = 1; seed <= 4; ++seed)
            run_every_row(bit_flipped(bytes, 8, seed), 1000, f.name() + " flipped, seed " + std::to_string(seed));
    }
}

TEST(FormatFunctions, SurviveRandomBytesBehindEachSignature) {
    for (const auto& row : format_table()) {
        for (std::uint64_t seed = 1; seed <= 40; ++seed) {
            Bytes b = noise(row.magic_offset + row.magic.size() + 4096, seed);
            std::copy(row.magic.begin(), row.magic.end(), b.begin() + static_cast<std::ptrdiff_t>(row.magic_offset));
            run_every_row(b, seed % 2 ? 0 : 4096, std::string(row.key) + " noise, seed " + std::to_string(seed));
        }
    }
}

}  // namespace
}  // namespace mlr::test
