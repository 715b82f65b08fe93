// Every real file of the corpus, renamed without its extension, must be sorted
// under the extension its manifest gives.
#include <map>

#include <gtest/gtest.h>

#include "core/sorter/sorter.hpp"
#include "support/corpus.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

namespace fs = std::filesystem;

TEST(SortCorpus, EveryRealFileGetsItsManifestExtension) {
    const auto corpus = test::corpus_all();
    ASSERT_FALSE(corpus.empty()) << "the committed corpus is missing";
    test::TempDir dir;
    std::map<std::string, const test::CorpusFile*> by_rel;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        // Names carry no extension and are spread over three folders, so recognition must come
        // from content alone. For example, i = 4 gives "g1/file4".
        const std::string rel = "g" + std::to_string(i % 3) + "/file" + std::to_string(i);
        fs::create_directories((dir / rel).parent_path());
        fs::copy_file(corpus[i].path, dir / rel);
        // These pointers into corpus stay valid because corpus outlives the map.
        by_rel[rel] = &corpus[i];
    }

    const auto identified = identify_folder(dir.path());
    ASSERT_TRUE(identified.ok()) << identified.error().message;
    const SortReport& r = *identified;
    EXPECT_EQ(r.errors, 0u);
    EXPECT_EQ(r.unknown, 0u);
    std::map<std::string, const SortedFile*> found;
    // Indexed by relative path so that each corpus file can be matched to its entry in the report.
    for (const auto& f : r.files) found[f.rel] = &f;
    for (const auto& [rel, entry] : by_rel) {
        SCOPED_TRACE(entry->name());
        const auto it = found.find(rel);
        if (it == found.end()) {
            // A corpus file missing from the report fails here, and the loop moves on to the next
            // one.
            ADD_FAILURE() << "not recognised";
            continue;
        }
        EXPECT_EQ(it->second->ext, entry->ext);
        // The proposed name is the extensionless base name plus the extension from the manifest.
        EXPECT_EQ(it->second->new_name, fs::path(rel).filename().string() + "." + entry->ext);
        EXPECT_EQ(it->second->size, entry->length);
    }
}

}  // namespace
}  // namespace mlr
