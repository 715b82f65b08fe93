// Telling the medium analysed from another behind the same path, from reads
// of the open medium alone.
#include "core/medium_identity.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/mem_reader.hpp"

namespace mlr {
namespace {

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 31 + seed + i / 4096) & 0xff);
    return v;
}

TEST(MediumIdentity, ChangesAreSeenAndAFlakySectorIsNot) {
    constexpr std::size_t kSize = 1024 * 1024;
    const auto bytes = pattern(kSize, 1);
    test::MemReader analysed_reader(bytes);
    const MediumIdentity analysed = identify_medium(analysed_reader);
    ASSERT_FALSE(analysed.samples.empty());

    const struct {
        const char* what;
        std::function<void(test::MemReader&)> change;
        bool same;
    } cases[] = {
        {"the same bytes", [](test::MemReader&) {}, true},
        {"a byte of the head changed", [](test::MemReader& m) { m.data()[100] ^= 1; }, false},
        {"a byte in the middle changed", [](test::MemReader& m) { m.data()[kSize / 2 + 10] ^= 1; }, false},
        {"a byte of the tail changed", [](test::MemReader& m) { m.data()[kSize - 1] ^= 1; }, false},
        {"another medium", [](test::MemReader& m) { m.data() = pattern(kSize, 2); }, false},
        {"larger", [](test::MemReader& m) { m.data().resize(kSize + 512); }, false},
        // A sector that could not be read this time is no proof of a change.
        {"a sampled sector unreadable now", [](test::MemReader& m) { m.add_bad_range(kSize / 2, kSize / 2 + 512); },
         true},
        {"nothing readable now", [](test::MemReader& m) { m.add_bad_range(0, kSize); }, true},
    };
    for (const auto& c : cases) {
        test::MemReader now(bytes);
        c.change(now);
        EXPECT_EQ(same_medium(analysed, identify_medium(now)), c.same) << c.what;
    }
    // Without sampling only the size and the file are compared; an identity
    // never taken (a folder's analysis) matches anything.
    test::MemReader other(pattern(kSize, 2));
    EXPECT_TRUE(same_medium(analysed, identify_medium(other, false)));
    EXPECT_TRUE(same_medium(MediumIdentity{}, identify_medium(other)));
}

}  // namespace
}  // namespace mlr
