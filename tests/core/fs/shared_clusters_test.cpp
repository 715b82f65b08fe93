// Deleted files whose locations claim the same clusters, judged by which of
// them was written last.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/fs/shared_clusters.hpp"

namespace mlr {
namespace {

constexpr std::uint64_t kC = 4096;  // one cluster

DeletedFile at(std::uint64_t cluster, std::uint64_t clusters, Health health = Health::Good,
               Origin origin = Origin::Deleted) {
    DeletedFile f;
    f.data = Contiguous{cluster * kC, clusters * kC};
    f.size = clusters * kC;
    f.health = health;
    f.origin = origin;
    return f;
}

// Damaged sizes and offsets: ranges that would pass 2^64.
DeletedFile raw(std::uint64_t offset, std::uint64_t len) {
    DeletedFile f;
    f.data = Contiguous{offset, len};
    f.health = Health::Good;
    return f;
}

DeletedFile runs(std::vector<Extent> extents, std::uint64_t total) {
    DeletedFile f;
    f.data = Runs{std::move(extents), total};
    f.size = total;
    f.health = Health::Good;
    return f;
}

struct SharedCase {
    const char* what;
    std::vector<DeletedFile> files;
    std::vector<WrittenOrder> written;
    std::vector<Health> want;
};

constexpr Health G = Health::Good, O = Health::Overwritten, U = Health::Unknown, F = Health::FullyOverwritten;
constexpr std::nullopt_t kUntold = std::nullopt;

TEST(SharedClusters, JudgedByWhichWasWrittenLast) {
    const std::vector<SharedCase> cases = {
        {"the earlier lost its clusters to the later", {at(10, 3), at(11, 1)}, {1, 2}, {O, G}},
        {"order of the list does not matter", {at(11, 1), at(10, 3)}, {2, 1}, {G, O}},
        {"nothing tells: both uncertain", {at(10, 3), at(11, 1)}, {kUntold, kUntold}, {U, U}},
        {"one of unknown age: both uncertain", {at(10, 3), at(11, 1)}, {5, kUntold}, {U, U}},
        {"the same time: both uncertain", {at(10, 3), at(12, 2)}, {7, 7}, {U, U}},
        {"side by side share nothing", {at(10, 2), at(12, 2)}, {1, 2}, {G, G}},
        {"a later file inside an earlier one", {at(10, 10), at(14, 1)}, {1, 2}, {O, G}},
        {"an earlier file inside a later one", {at(10, 10), at(14, 1)}, {2, 1}, {G, F}},
        {"the later keeps its own health", {at(10, 3, U), at(11, 1, O)}, {1, 2}, {O, O}},
        {"overwritten stays so when uncertain", {at(10, 3, O), at(11, 1)}, {kUntold, kUntold}, {O, U}},
        {"a chain: each loses only to what overlaps it", {at(10, 2), at(11, 2), at(12, 2)}, {1, 3, 2}, {O, G, O}},
        {"a tie among earlier ones is overwritten all the same",
         {at(10, 1), at(10, 1), at(10, 1)}, {1, 1, 2}, {F, F, G}},
        {"a tie of the latest ones", {at(10, 1), at(10, 1), at(10, 1)}, {1, 2, 2}, {F, U, U}},
        {"a file still in a bin is not judged", {at(10, 1), at(10, 1, G, Origin::Recycle)}, {1, 2}, {G, G}},
        {"an emptied bin's file is", {at(10, 1, G, Origin::Emptied), at(10, 1)}, {1, 2}, {F, G}},
        {"every cluster taken by later ones together", {at(10, 2), at(10, 1), at(11, 1)}, {1, 2, 3}, {F, G, G}},
        {"a later file's partly written last cluster is its whole",
         {at(11, 1), raw(10 * kC, kC + 100)}, {1, 2}, {F, G}},
        {"a later file's partly written last cluster is not the next one",
         {at(11, 2), raw(10 * kC, kC + 100)}, {1, 2}, {O, G}},
        {"taken by a later one and one of unknown age", {at(10, 2), at(10, 1), at(11, 1)}, {1, 2, kUntold}, {O, G, U}},
        {"wholly overwritten stays so when uncertain", {at(10, 1, F), at(10, 1)}, {kUntold, kUntold}, {F, U}},
        {"wholly overwritten stays so when a later file takes part",
         {at(10, 3, F), at(11, 1)}, {1, 2}, {F, G}},
        {"runs: only the bytes up to the total claim",
         {runs({{10 * kC, 2 * kC}, {20 * kC, 2 * kC}}, 3 * kC), at(21, 1)}, {1, 2}, {G, G}},
        {"runs: a later piece overlaps", {runs({{10 * kC, 2 * kC}, {20 * kC, 2 * kC}}, 3 * kC), at(20, 1)},
         {1, 2}, {O, G}},
        {"sparse pieces claim nothing", {runs({{std::nullopt, 4 * kC}, {30 * kC, kC}}, 5 * kC), at(10, 4)},
         {1, 2}, {G, G}},
        {"a file whose own pieces overlap does not share with itself",
         {runs({{10 * kC, 2 * kC}, {11 * kC, 2 * kC}}, 4 * kC)}, {kUntold}, {G}},
        {"ranges cut at 2^64", {raw(UINT64_MAX - 10, 100), raw(UINT64_MAX - 5, UINT64_MAX), raw(UINT64_MAX, 9)},
         {1, 2, 3}, {O, G, G}},
        {"resident data claims nothing", {[] {
                                               DeletedFile f;
                                               f.data = Resident{{1, 2, 3}};
                                               f.health = Health::Good;
                                               return f;
                                           }(),
                                           at(0, 1)},
         {kUntold, kUntold}, {G, G}},
    };
    for (const SharedCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DeletedFile> files = c.files;
        judge_shared_clusters(files, c.written, kC);
        std::vector<Health> got;
        for (const DeletedFile& f : files) got.push_back(f.health);
        EXPECT_EQ(got, c.want);
    }
}

// Clusters written by something that no row shows (on NTFS a nameless
// record, or an extension record of a file not listed) count against the rows
// that share them, by the same rules; nothing judges them in turn.
TEST(SharedClusters, UnlistedWritersCountAgainstTheFinds) {
    const auto unlisted = [](std::uint64_t cluster, std::uint64_t clusters, WrittenOrder written) {
        return UnlistedWriter{Runs{{{cluster * kC, clusters * kC}}, clusters * kC}, written};
    };
    struct Case {
        const char* what;
        std::vector<DeletedFile> files;
        std::vector<WrittenOrder> written;
        std::vector<UnlistedWriter> unlisted;
        std::vector<Health> want;
    };
    const std::vector<Case> cases = {
        {"a later one took part of a find", {at(10, 3)}, {1}, {unlisted(11, 1, 2)}, {O}},
        {"a later one took all of it", {at(10, 2)}, {1}, {unlisted(9, 4, 2)}, {F}},
        {"an earlier one changes nothing", {at(10, 3)}, {2}, {unlisted(11, 1, 1)}, {G}},
        {"nothing tells: uncertain", {at(10, 3)}, {kUntold}, {unlisted(11, 1, kUntold)}, {U}},
        {"one of unknown age: uncertain", {at(10, 3)}, {5}, {unlisted(11, 1, kUntold)}, {U}},
        {"elsewhere: nothing", {at(10, 3)}, {kUntold}, {unlisted(13, 4, kUntold)}, {G}},
        {"two unlisted ones share only with each other", {at(10, 1)}, {1}, {unlisted(20, 2, 1), unlisted(21, 1, 2)}, {G}},
        {"the latest of finds and unlisted ones keeps its health",
         {at(10, 2), at(10, 1)}, {1, 3}, {unlisted(10, 2, 2)}, {F, G}},
        {"a file still in a bin is not judged", {at(10, 1, G, Origin::Recycle)}, {kUntold}, {unlisted(10, 1, 2)}, {G}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DeletedFile> files = c.files;
        judge_shared_clusters(files, c.written, kC, c.unlisted);
        std::vector<Health> got;
        for (const DeletedFile& f : files) got.push_back(f.health);
        EXPECT_EQ(got, c.want);
    }
}

// Many files on one cluster range, each written after the previous one: only
// the last still holds its bytes, and those whose every cluster later files
// took hold none.
TEST(SharedClusters, OnlyTheLastOfManyKeepsItsHealth) {
    constexpr std::size_t n = 50'000;
    constexpr std::uint64_t kStarts = 7, kLength = 8;
    std::vector<DeletedFile> files;
    std::vector<WrittenOrder> written;
    std::vector<std::uint64_t> latest(kStarts, 0);  // per start: the latest file written there
    for (std::size_t i = 0; i < n; ++i) {
        files.push_back(at(100 + i % kStarts, kLength));
        written.push_back((i * 7919) % n);  // a permutation of 0 .. n - 1
        latest[i % kStarts] = std::max(latest[i % kStarts], *written.back());
    }
    judge_shared_clusters(files, written, kC);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t start = i % kStarts;
        bool all_taken = true;
        for (std::uint64_t c = start; c < start + kLength; ++c) {
            bool taken = false;
            for (std::uint64_t s = 0; s < kStarts; ++s) taken |= s <= c && c < s + kLength && latest[s] > *written[i];
            all_taken &= taken;
        }
        const Health want = *written[i] == n - 1 ? Health::Good : all_taken ? Health::FullyOverwritten : Health::Overwritten;
        ASSERT_EQ(files[i].health, want) << i;
    }
}

}  // namespace
}  // namespace mlr
