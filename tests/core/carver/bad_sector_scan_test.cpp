// The deep scan and the recovery of its hits over a real block device with bad
// sectors: every file outside the bad ranges is found and written byte for
// byte, one bad sector costs only itself, and a dead region ends nothing.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/carver/deep_scan.hpp"
#include "core/carver/recover.hpp"
#include "core/source.hpp"
#include "support/bad_sector_device.hpp"
#include "support/sizes.hpp"
#include "support/temp_dir.hpp"
#include "support/requirement.hpp"

namespace mlr {
namespace {

namespace fs = std::filesystem;
using test::kKiB;
using test::kMiB;

std::string corpus_file(const char* name) {
    std::ifstream in(fs::path(MLR_FIXTURES) / "corpus" / "images" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BadSectorScan, EveryFileOutsideTheBadRangesIsFoundAndWritten) {
    const std::string png = corpus_file("truecolour.png"), jpeg = corpus_file("progressive.jpg");
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(jpeg.empty());
    struct Placed {
        std::uint64_t offset;
        const std::string* bytes;
    };
    // One bad page at 1 kMiB, a dead megabyte at 10 kMiB; files just before
    // and just after each, and further on in the same 8 kMiB chunk.
    const std::vector<test::ByteRange> bad = {{1 * kMiB, 4 * kKiB}, {10 * kMiB, 1 * kMiB}};
    const Placed placed[] = {
        {512 * kKiB, &png},           {1 * kMiB - 64 * kKiB, &jpeg}, {1 * kMiB + 4 * kKiB, &png},
        {1 * kMiB + 16 * kKiB, &jpeg},  {5 * kMiB, &png},             {9 * kMiB, &jpeg},
        {11 * kMiB, &png},            {11 * kMiB + 512 * kKiB, &jpeg}, {20 * kMiB, &png},
    };
    std::string image(24 * kMiB, '\0');
    for (const Placed& p : placed) image.replace(p.offset, p.bytes->size(), *p.bytes);

    test::TempDir dir;
    test::BadSectorDevice device(dir.write("disk.img", image), bad);
    if (device.path().empty()) MLR_MISSING_REQUIREMENT(device.why());
    {
        auto source = Source::open(device.path());
        ASSERT_TRUE(source.ok()) << source.error().message;
        ScanOptions o;  // what the page asks by default
        o.alignment = 512;
        o.skip_nested = true;
        const ScanHits found = deep_scan(*source, o);
        ASSERT_FALSE(found.stopped_by) << found.stopped_by->message;

        std::vector<std::string> got, want;
        for (const Hit& h : found.hits) got.push_back(h.key + "@" + std::to_string(h.offset) + "+" + std::to_string(h.size));
        for (const Placed& p : placed)
            want.push_back((p.bytes == &png ? "png@" : "jpeg@") + std::to_string(p.offset) + "+" +
                           std::to_string(p.bytes->size()));
        EXPECT_EQ(got, want);
        EXPECT_GT(device.refused_reads(), 0u) << "the bad ranges were met";

        const auto written = recover_hits(*source, found.hits, dir.path() / "out", false, {});
        ASSERT_TRUE(written.ok()) << written.error().message;
        ASSERT_EQ(written->files.size(), std::size(placed));
        for (std::size_t i = 0; i < written->files.size(); ++i)
            EXPECT_TRUE(file_text(written->files[i].path) == *placed[i].bytes) << written->files[i].path;
    }
}

}  // namespace
}  // namespace mlr
