#pragma once
// The file-system images of tests/fixtures/fs (made by scripts/make-fs-fixtures)
// and the records stored beside them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/fs/model.hpp"
#include "core/volume_system/partitions.hpp"

namespace mlr::test {

// The image NAME.img.xz, decompressed; empty when it cannot be read.
std::vector<std::uint8_t> load_fs_image(const std::string& name);

// One deleted file that the fixture maker made: what the scanner must list.
struct ManifestEntry {
    std::uint64_t volume_offset = 0;
    std::string path;  // dir/name
    std::uint64_t size = 0;
    std::string sha256;
    std::string health;  // "good", "overwritten", "fully_overwritten", "unknown"
};
std::vector<ManifestEntry> load_manifest(const std::string& name);

// The lines of a committed text file of the fixture folder, split at tabs.
std::vector<std::vector<std::string>> load_tsv(const std::string& file);

std::string sha256_hex(const std::vector<std::uint8_t>& bytes);

// The partitions of the Sleuth Kit's `mmls` listing NAME.mmls.txt, in bytes
// (its units line gives the sector size); meta entries and gaps left out.
std::vector<PartitionSpan> mmls_partitions(const std::string& name);

// The first byte range a file's data starts with on the medium.
inline std::pair<std::uint64_t, std::uint64_t> first_range(const DeletedFile& f) {
    if (const auto* c = std::get_if<Contiguous>(&f.data)) return {c->offset, c->len};
    if (const auto* r = std::get_if<Runs>(&f.data))
        for (const Extent& e : r->extents)
            if (e.offset) return {*e.offset, std::min(e.len, r->total)};
    return {0, 0};
}

// A good file named `name` at the volume's root, its size that of its data.
inline DeletedFile good_file(std::string name, DataLocation data) {
    DeletedFile f;
    f.name = std::move(name);
    f.data = std::move(data);
    f.size = location_byte_count(f.data);
    f.health = Health::Good;
    return f;
}

// "dir/name" of a found file, as the manifests and the oracles write it.
inline std::string path_of(const DeletedFile& f) { return f.dir.empty() ? f.name : f.dir + "/" + f.name; }
// The manifests' word for a health.
inline const char* health_text(Health h) {
    switch (h) {
        case Health::Good: return "good";
        case Health::Overwritten: return "overwritten";
        case Health::FullyOverwritten: return "fully_overwritten";
        case Health::Encrypted: return "encrypted";
        case Health::Incomplete: return "incomplete";
        default: return "unknown";
    }
}

}  // namespace mlr::test
