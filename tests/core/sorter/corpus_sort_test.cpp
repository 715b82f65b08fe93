// Every real file of the corpus, renamed without its extension, must be sorted
// under the extension its manifest gives.
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/sorter/sorter.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

namespace fs = std::filesystem;

struct CorpusEntry {
    std::string name;  // group/file, for messages
    fs::path path;
    std::string key;
    std::string ext;
};

// Rows whose header validators are still placeholders on this branch: their
// files may go unrecognised, but when recognised they must be right.
// TODO(sort): empty this once the validators are merged.
const std::set<std::string> kPendingValidators = {"jpeg", "bmp", "psd", "flac", "midi", "riff", "gzip", "bzip2", "lnk"};

// The manifests' rows (file, key, ext, length), over every group present.
std::vector<CorpusEntry> corpus_entries() {
    std::vector<CorpusEntry> out;
    for (const char* group : {"images", "av", "docs"}) {
        const fs::path dir = fs::path(MLR_FIXTURES) / "corpus" / group;
        std::ifstream in(dir / "manifest.tsv");
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string file, key, ext;
            if (std::getline(fields, file, '\t') && std::getline(fields, key, '\t') && std::getline(fields, ext, '\t'))
                out.push_back({std::string(group) + "/" + file, dir / file, key, ext});
        }
    }
    return out;
}

TEST(SortCorpus, EveryRealFileGetsItsManifestExtension) {
    const auto corpus = corpus_entries();
    if (corpus.empty()) GTEST_SKIP() << "no corpus manifest yet";
    test::TempDir dir;
    std::map<std::string, const CorpusEntry*> by_rel;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const std::string rel = "g" + std::to_string(i % 3) + "/file" + std::to_string(i);
        fs::create_directories((dir / rel).parent_path());
        fs::copy_file(corpus[i].path, dir / rel);
        by_rel[rel] = &corpus[i];
    }

    const SortReport r = identify_folder(dir.path());
    EXPECT_EQ(r.errors, 0u);
    std::map<std::string, const SortedFile*> found;
    for (const auto& f : r.files) found[f.rel] = &f;
    for (const auto& [rel, entry] : by_rel) {
        SCOPED_TRACE(entry->name);
        const auto it = found.find(rel);
        if (it == found.end()) {
            EXPECT_TRUE(kPendingValidators.count(entry->key)) << "not recognised";
            continue;
        }
        EXPECT_EQ(it->second->ext, entry->ext);
        EXPECT_EQ(it->second->new_name, fs::path(rel).filename().string() + "." + entry->ext);
        EXPECT_EQ(it->second->size, fs::file_size(entry->path));
    }
}

}  // namespace
}  // namespace mlr
