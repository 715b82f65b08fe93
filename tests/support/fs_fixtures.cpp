/*
 * Reads the fixture folder under MLR_FIXTURES/fs. Images are decompressed through an xz pipe, text
 * files are split into rows and tab-separated columns, and manifest rows become ManifestEntry
 * values. sha256_hex hashes bytes with OpenSSL, and mmls listings become partition byte spans.
 */
#include "support/fs_fixtures.hpp"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace mlr::test {

namespace {
std::string fixture_path(const std::string& file) { return std::string(MLR_FIXTURES) + "/fs/" + file; }
}  // namespace

std::vector<std::uint8_t> load_fs_image(const std::string& name) {
    // The path is wrapped in single quotes for the shell.
    const std::string cmd = "xz -dc '" + fixture_path(name + ".img.xz") + "'";
    std::vector<std::uint8_t> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    // The output is read in 1 MiB chunks until xz's stream ends.
    std::vector<std::uint8_t> buf(1 << 20);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    // A non-zero exit, such as a missing or corrupt archive, throws away any partial output, so
    // the caller gets an empty image.
    if (::pclose(p) != 0) out.clear();
    return out;
}

std::vector<std::vector<std::string>> load_tsv(const std::string& file) {
    std::vector<std::vector<std::string>> rows;
    // A file that cannot be opened yields no rows rather than an error.
    std::ifstream in(fixture_path(file));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) cols.push_back(col);
        rows.push_back(std::move(cols));
    }
    return rows;
}

std::vector<ManifestEntry> load_manifest(const std::string& name) {
    std::vector<ManifestEntry> out;
    for (const auto& cols : load_tsv(name + ".manifest.tsv")) {
        // Rows with fewer than five columns are skipped; a non-numeric offset or size makes stoull
        // throw.
        if (cols.size() < 5) continue;
        // The columns are, in order: volume offset, path, size, SHA-256 and health.
        out.push_back({std::stoull(cols[0]), cols[1], std::stoull(cols[2]), cols[3], cols[4]});
    }
    return out;
}

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        // Each byte becomes two lowercase hex digits, high nibble first.
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

// "slot: table:entry start end length description", after "Units are in
// N-byte sectors".
std::vector<PartitionSpan> mmls_partitions(const std::string& name) {
    std::vector<PartitionSpan> out;
    std::uint64_t unit = 512;
    for (const auto& cols : load_tsv(name + ".mmls.txt")) {
        if (cols.empty()) continue;
        std::istringstream row(cols[0]);
        // mmls lines contain no tabs, so column 0 is the whole line; it is split again at
        // whitespace.
        std::vector<std::string> t{std::istream_iterator<std::string>(row), {}};
        // From "Units are in 512-byte sectors", t[3] is "512-byte"; stoull stops at the hyphen and
        // gives 512.
        if (t.size() >= 4 && t[0] == "Units" && t[2] == "in") unit = std::stoull(t[3]);
        // Only rows whose first field ends in ':' and whose second field starts with a digit are
        // kept; other rows have a word or dashes there.
        if (t.size() < 5 || t[0].back() != ':' || !std::isdigit(static_cast<unsigned char>(t[1][0]))) continue;
        // Start is t[2] and length is t[4] (t[3] is the end), both in sectors: start 2048 with
        // 512-byte units becomes byte 1048576.
        out.push_back({std::stoull(t[2]) * unit, std::stoull(t[4]) * unit});
    }
    return out;
}

}  // namespace mlr::test
