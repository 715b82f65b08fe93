#pragma once
// The real-file corpus under tests/fixtures/corpus/<group>/ (groups "images",
// "av", "docs"), each described by its manifest.tsv, and ways to hide a corpus
// file inside noise the way a deep scan meets it on a medium.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/probe.hpp"
#include "support/mem_reader.hpp"

namespace mlr::test {

struct CorpusFile {
    std::string group;  // "images", "av", "docs"
    std::string file;   // relative to the group folder
    std::string key;    // the format table row that must recognise it
    std::string ext;    // the extension it must end with (after refiners)
    std::uint64_t length = 0;
    std::filesystem::path path;  // absolute

    std::string name() const { return group + "/" + file; }  // for test messages
};

// The files a group's manifest lists. A missing manifest, a listed file that is
// missing or a malformed line is a test failure (reported through GoogleTest):
// the corpus is committed, so a lost file must never turn a test green.
std::vector<CorpusFile> corpus_group(std::string_view group);
// Every group's files, in the order images, av, docs.
std::vector<CorpusFile> corpus_all();
// Only the files whose key is `key`, over every group.
std::vector<CorpusFile> corpus_with_key(std::string_view key);

// A whole file's bytes (empty when it cannot be read).
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// Deterministic pseudo-random bytes.
std::vector<std::uint8_t> noise(std::size_t n, std::uint64_t seed);

// `file` laid down at `offset` inside noise, with `tail` more bytes of noise after it.
struct Placed {
    MemReader reader;
    std::uint64_t offset;
    std::uint64_t length;  // of the file itself
    // The view a deep scan would give the file: base at its first byte, the
    // limit running to the end of the medium.
    ProbeCtx probe() { return ProbeCtx(reader, offset, reader.size() - offset); }
};
Placed place_in_noise(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t tail = 4096,
                      std::uint64_t seed = 1);

// Copies with damage: the first `len` bytes only; `flips` single bits flipped at
// deterministic random places.
std::vector<std::uint8_t> truncated(std::span<const std::uint8_t> file, std::size_t len);
std::vector<std::uint8_t> bit_flipped(std::span<const std::uint8_t> file, int flips, std::uint64_t seed);
// An ISO media file (the MP4 family) grown to `len` bytes by a "free" box at
// its end: the corpus's still images are smaller than a carved one may be.
std::vector<std::uint8_t> with_free_box(std::vector<std::uint8_t> file, std::uint64_t len);

}  // namespace mlr::test
