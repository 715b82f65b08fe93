// A Source over a real block device with bad sectors: what comes back from a
// large read that meets one, and that reading goes on right after it.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/source.hpp"
#include "support/bad_sector_device.hpp"
#include "support/sizes.hpp"
#include "support/temp_dir.hpp"
#include "support/requirement.hpp"

namespace mlr {
namespace {

using test::kKiB;
using test::kMiB;

// Adding i/4096 shifts the pattern on every 4 KiB page, so bytes returned from the wrong page do
// not match content.
std::string numbered_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return s;
}

struct ReadCase {
    const char* what;
    std::uint64_t bad_offset, bad_length;  // the unreadable range
    std::uint64_t offset, length;          // one read
    std::uint64_t expect;                  // bytes it gives back
};

TEST(BadSectorSource, LargeReadGivesTheBytesBeforeTheBadSector) {
    // Worked example: the first case reads 8 MiB from 1 MiB and meets the bad page at 5 MiB,
    // giving 4 MiB. The unaligned case starts at 700 KiB + 3 and the damage begins at 1024 KiB,
    // giving 324 KiB - 3.
    const ReadCase cases[] = {
        {"8 MiB read, bad page in the middle", 5 * kMiB, 4 * kKiB, 1 * kMiB, 8 * kMiB, 4 * kMiB},
        {"bad page at the very start of the read", 2 * kMiB, 4 * kKiB, 2 * kMiB, 1 * kMiB, 0},
        {"bad page on the last page of the read", 3 * kMiB - 4 * kKiB, 4 * kKiB, 2 * kMiB, 1 * kMiB, 1 * kMiB - 4 * kKiB},
        {"unaligned read ending inside a bad range", 1 * kMiB, 64 * kKiB, 700 * kKiB + 3, 400 * kKiB, 324 * kKiB - 3},
        {"dead region of 1 MiB", 4 * kMiB, 1 * kMiB, 3 * kMiB, 4 * kMiB, 1 * kMiB},
    };
    test::TempDir dir;
    const std::string content = numbered_bytes(12 * kMiB);
    const auto image = dir.write("disk.img", content);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::BadSectorDevice device(image, {{c.bad_offset, c.bad_length}});
        // When the harness could not build a device, the reason from why() is reported through
        // MLR_MISSING_REQUIREMENT.
        if (device.path().empty()) MLR_MISSING_REQUIREMENT(device.why());
        auto source = Source::open(device.path());
        ASSERT_TRUE(source.ok()) << source.error().message;
        ASSERT_EQ(source->size(), content.size());

        // Filling with 0xEE marks untouched bytes, and only the prefix that both got and expect
        // cover is compared.
        std::vector<std::uint8_t> out(c.length, 0xEE);
        auto got = source->read_at(c.offset, out);
        ASSERT_TRUE(got.ok()) << got.error().message;
        EXPECT_EQ(*got, c.expect);
        for (std::uint64_t i = 0; i < std::min(*got, c.expect); ++i)
            ASSERT_EQ(out[i], static_cast<std::uint8_t>(content[c.offset + i])) << "byte " << i;

        // The first byte past the bad range reads, and so does everything after it.
        const std::uint64_t after = c.bad_offset + c.bad_length;
        std::vector<std::uint8_t> rest(1 * kMiB);
        auto next = source->read_at(after, rest);
        ASSERT_TRUE(next.ok());
        ASSERT_EQ(*next, rest.size());
        EXPECT_EQ(std::string(rest.begin(), rest.end()), content.substr(after, rest.size()));
        // A positive count shows the read really met the bad range rather than missing it.
        EXPECT_GT(device.refused_reads(), 0u);
    }
}

TEST(BadSectorSource, ReadInsideTheBadRangeGivesNothing) {
    test::TempDir dir;
    const std::string content = numbered_bytes(2 * kMiB);
    test::BadSectorDevice device(dir.write("disk.img", content), {{1 * kMiB, 8 * kKiB}});
    if (device.path().empty()) MLR_MISSING_REQUIREMENT(device.why());
    auto source = Source::open(device.path());
    ASSERT_TRUE(source.ok()) << source.error().message;
    // The offsets are the start of the range, one sector in, and 100 bytes into its second page,
    // all inside the 8 KiB bad range. Each gives ok with zero bytes, not an error.
    for (std::uint64_t offset : {1 * kMiB, 1 * kMiB + 512, 1 * kMiB + 4 * kKiB + 100}) {
        std::vector<std::uint8_t> out(512);
        auto got = source->read_at(offset, out);
        ASSERT_TRUE(got.ok()) << offset;
        EXPECT_EQ(*got, 0u) << offset;
    }
}

}  // namespace
}  // namespace mlr
