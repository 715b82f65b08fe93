#pragma once
// The exFAT images of tests/fixtures/fs/exfat (made by
// scripts/make-fs-fixtures-exfat) and the records stored beside them.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "core/fs/model.hpp"
#include "core/read_at.hpp"

namespace mlr::test::exfat {

inline std::string fixture_path(const std::string& file) { return std::string(MLR_FIXTURES) + "/fs/exfat/" + file; }

// NAME.img.xz, decompressed; empty when it cannot be read.
inline std::vector<std::uint8_t> load_image(const std::string& name) {
    const std::string cmd = "xz -dc '" + fixture_path(name + ".img.xz") + "'";
    std::vector<std::uint8_t> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    std::vector<std::uint8_t> buf(1 << 20);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (::pclose(p) != 0) out.clear();
    return out;
}

// The lines of a fixture text file, split at tabs.
inline std::vector<std::vector<std::string>> load_tsv(const std::string& file) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(fixture_path(file));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) cols.push_back(col);
        if (!cols.empty()) rows.push_back(std::move(cols));
    }
    return rows;
}

inline std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

// The bytes that a location points at, at most `max` of them; pieces without
// an offset read as zeros, and a stretch that reads short stays short.
inline std::vector<std::uint8_t> read_location(ReadAt& source, const DataLocation& data, std::uint64_t max) {
    std::vector<std::uint8_t> out;
    auto append = [&](std::optional<std::uint64_t> offset, std::uint64_t len) {
        const std::size_t before = out.size();
        out.resize(before + len);
        if (!offset) return;
        auto got = source.read_at(*offset, std::span(out).subspan(before));
        out.resize(before + (got ? *got : 0));
    };
    if (const auto* c = std::get_if<Contiguous>(&data)) {
        append(c->offset, std::min(c->len, max));
    } else if (const auto* r = std::get_if<Runs>(&data)) {
        std::uint64_t remaining = std::min(r->total, max);
        for (const Extent& e : r->extents) {
            if (remaining == 0) break;
            const std::uint64_t n = std::min(remaining, e.len);
            append(e.offset, n);
            remaining -= n;
        }
    }
    return out;
}

}  // namespace mlr::test::exfat
