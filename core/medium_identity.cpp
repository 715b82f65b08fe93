#include "core/medium_identity.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/sha256.hpp"

namespace mlr {

namespace {

// The head holds the partition tables, boot sectors and superblocks with
// their serial numbers; the stretches spread over the rest tell apart two
// media that share them (copies of one image, then written differently).
constexpr std::uint64_t kHead = 64 * 1024;
constexpr std::uint64_t kStretch = 4096;
constexpr std::uint64_t kSpread = 16;

std::optional<std::array<std::uint8_t, 32>> sample(ReadAt& medium, std::uint64_t offset, std::uint64_t len,
                                                   std::vector<std::uint8_t>& buf) {
    buf.resize(static_cast<std::size_t>(len));
    auto got = medium.read_at(offset, buf);
    if (!got || *got != len) return std::nullopt;
    Sha256 sha;
    sha.update(buf);
    return sha.finalize();
}

}  // namespace

MediumIdentity identify_medium(ReadAt& medium, bool sample_it) {
    MediumIdentity id;
    id.size = medium.size();
    struct stat st {};
    if (const int fd = medium.file_descriptor(); fd >= 0 && ::fstat(fd, &st) == 0) {
        id.has_file = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.rdev = st.st_rdev;
    }
    if (!sample_it) return id;
    std::vector<std::uint8_t> buf;
    id.samples.push_back(sample(medium, 0, std::min(kHead, id.size), buf));
    if (id.size > kHead + kStretch) {
        const std::uint64_t sector = std::max<std::uint32_t>(medium.sector_size(), 1);
        for (std::uint64_t k = 1; k < kSpread; ++k) {
            const std::uint64_t at = id.size / kSpread * k / sector * sector;
            id.samples.push_back(sample(medium, at, std::min(kStretch, id.size - at), buf));
        }
        const std::uint64_t tail = (id.size - kStretch) / sector * sector;
        id.samples.push_back(sample(medium, tail, id.size - tail, buf));
    }
    return id;
}

bool same_medium(const MediumIdentity& analysed, const MediumIdentity& now) {
    if (!analysed.has_file && analysed.samples.empty()) return true;
    if (analysed.size != now.size || analysed.has_file != now.has_file) return false;
    if (analysed.has_file &&
        (analysed.device != now.device || analysed.inode != now.inode || analysed.rdev != now.rdev))
        return false;
    if (now.samples.empty()) return true;
    if (analysed.samples.size() != now.samples.size()) return false;
    for (std::size_t i = 0; i < analysed.samples.size(); ++i)
        if (analysed.samples[i] && now.samples[i] && *analysed.samples[i] != *now.samples[i]) return false;
    return true;
}

}  // namespace mlr
