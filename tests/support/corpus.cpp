/*
 * Reads the committed fixture corpus and derives test inputs from its files. Each group has a
 * manifest.tsv under MLR_FIXTURES/corpus/<group> with a fixed header and four tab-separated fields
 * per line; bad lines and missing files are reported as non-fatal gtest failures, bad lines are
 * skipped and missing files are still returned. The other helpers build byte buffers from a file
 * or a seed: seeded noise, a file placed inside noise, a truncation, bit flips and a file followed
 * by a "free" box.
 */
#include "support/corpus.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

namespace mlr::test {
namespace {

// Empty fields are kept, so "a\t\tb" gives three fields and a trailing tab gives an empty last
// field.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

}  // namespace

std::vector<CorpusFile> corpus_group(std::string_view group) {
    const std::filesystem::path dir = std::filesystem::path(MLR_FIXTURES) / "corpus" / group;
    std::ifstream in(dir / "manifest.tsv");
    std::vector<CorpusFile> files;
    if (!in) {
        ADD_FAILURE() << "the committed manifest " << (dir / "manifest.tsv") << " cannot be read";
        return files;
    }
    std::string line;
    std::getline(in, line);
    // The header must match exactly, or the whole group is refused and returns no files.
    if (line != "file\tkey\text\tlength") {
        ADD_FAILURE() << "manifest of " << group << " has the header \"" << line << "\"";
        return files;
    }
    for (int lineno = 2; std::getline(in, line); ++lineno) {
        if (line.empty()) continue;
        const auto f = split_tabs(line);
        CorpusFile cf;
        // from_chars must reach the end of the length field, so text such as "12x" is refused.
        const char* end = f.size() == 4 ? f[3].data() + f[3].size() : nullptr;
        if (f.size() != 4 || f[0].empty() || f[1].empty() || f[2].empty() ||
            std::from_chars(f[3].data(), end, cf.length).ptr != end) {
            ADD_FAILURE() << "manifest of " << group << ", line " << lineno << ": \"" << line << "\"";
            continue;
        }
        cf.group = group;
        cf.file = f[0];
        cf.key = f[1];
        cf.ext = f[2];
        cf.path = dir / f[0];
        // A missing file is reported but still added to the result.
        if (!std::filesystem::is_regular_file(cf.path)) ADD_FAILURE() << "the manifest of " << group << " lists the missing file " << f[0];
        files.push_back(std::move(cf));
    }
    return files;
}

std::vector<CorpusFile> corpus_all() {
    std::vector<CorpusFile> all;
    // Groups are read in this fixed order, so the result keeps images, then av, then docs.
    for (std::string_view g : {"images", "av", "docs"}) {
        auto part = corpus_group(g);
        all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return all;
}

std::vector<CorpusFile> corpus_with_key(std::string_view key) {
    std::vector<CorpusFile> out;
    for (auto& f : corpus_all())
        if (f.key == key) out.push_back(std::move(f));
    return out;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable path gives an empty vector, the same as an empty file.
    if (!in) return {};
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each 64-bit draw fills eight bytes, lowest byte first; for n = 10 two draws are made and only
// two bytes of the second are used, so the same n and seed always give the same bytes.
std::vector<std::uint8_t> noise(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t r = gen();
        for (std::size_t k = 0; k < 8 && i + k < n; ++k, r >>= 8) v[i + k] = static_cast<std::uint8_t>(r);
    }
    return v;
}

Placed place_in_noise(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t tail,
                      std::uint64_t seed) {
    // The buffer holds offset bytes of noise, then the file, then tail bytes of noise; Placed
    // records where the file starts and how long it is.
    auto bytes = noise(offset + file.size() + tail, seed);
    std::copy(file.begin(), file.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return Placed{MemReader(std::move(bytes)), offset, file.size()};
}

std::vector<std::uint8_t> truncated(std::span<const std::uint8_t> file, std::size_t len) {
    // A len past the end copies the whole file.
    return std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(len, file.size())));
}

std::vector<std::uint8_t> bit_flipped(std::span<const std::uint8_t> file, int flips, std::uint64_t seed) {
    std::vector<std::uint8_t> v(file.begin(), file.end());
    if (v.empty()) return v;
    std::mt19937_64 gen(seed);
    for (int i = 0; i < flips; ++i) {
        // Positions are drawn over all bits, so two flips can hit the same bit and undo each
        // other; an empty file is returned unchanged.
        const std::uint64_t bit = gen() % (v.size() * 8);
        v[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    return v;
}

std::vector<std::uint8_t> with_free_box(std::vector<std::uint8_t> file, std::uint64_t len) {
    // len is raised to leave room for the 8-byte header: a 100-byte file with len 150 gets a box
    // of 50, the header 00 00 00 32 "free", then 42 zero bytes.
    len = std::max<std::uint64_t>(len, file.size() + 8);
    const auto box = static_cast<std::uint32_t>(len - file.size());
    const std::uint8_t head[] = {std::uint8_t(box >> 24), std::uint8_t(box >> 16), std::uint8_t(box >> 8),
                                 std::uint8_t(box),       'f',                     'r',
                                 'e',                     'e'};
    file.insert(file.end(), std::begin(head), std::end(head));
    file.resize(len, 0);
    return file;
}

}  // namespace mlr::test
