#include <gtest/gtest.h>

#include "core/formats/format_functions.hpp"
#include "tests/core/formats/byte_builder.hpp"

namespace mlr::test {
namespace {

std::vector<CorpusFile> image_files_with_size_finder() {
    std::vector<CorpusFile> out;
    for (auto& f : corpus_all()) {
        const auto row = table_row(f.key);
        if (row.category == Category::Image && row.size_fn != nullptr) out.push_back(std::move(f));
    }
    return out;
}

// A real file inside a medium gets exactly its own length, wherever it lies
// and whatever follows it.
TEST(ImageSizes, EveryCorpusFileGetsItsOwnLength) {
    const auto files = image_files_with_size_finder();
    EXPECT_GE(files.size(), 15u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name());
        const auto row = table_row(f.key);
        const auto bytes = read_bytes(f.path);
        for (std::uint64_t offset : {1u, 512u, 70001u})
            for (std::uint64_t tail : {0u, 100u, 200000u})
                EXPECT_EQ(run_placed(row.size_fn, bytes, tail, offset), f.length) << offset << " " << tail;
    }
}

// Cut at half and ending the medium there, a file of a strict row is dropped:
// no size, or one larger than the bytes that are left.
TEST(ImageSizes, HalfFilesOfStrictRowsAreDropped) {
    for (const auto& f : image_files_with_size_finder()) {
        const auto row = table_row(f.key);
        if (!row.strict_size) continue;
        SCOPED_TRACE(f.name());
        const auto half = truncated(read_bytes(f.path), f.length / 2);
        const auto size = run_placed(row.size_fn, half, 0);
        EXPECT_TRUE(!size || *size > half.size()) << *size;
    }
}

// The rows whose trailer is the fallback give no size for a half file either:
// the walk ends at the limit without finding the end.
TEST(ImageSizes, HalfFilesOfTrailerRowsGiveNoSize) {
    for (const auto& f : image_files_with_size_finder()) {
        const auto row = table_row(f.key);
        if (row.strict_size) continue;
        SCOPED_TRACE(f.name());
        EXPECT_EQ(run_placed(row.size_fn, truncated(read_bytes(f.path), f.length / 2), 0), std::nullopt);
    }
}

}  // namespace
}  // namespace mlr::test
