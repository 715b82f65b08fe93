#include "core/medium_identity.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/medium_identifiers.hpp"
#include "core/sha256.hpp"

namespace mlr {

namespace {

// The head holds the partition tables, boot sectors and superblocks, which a
// mount rewrites; the stretches spread over the rest tell apart two media
// that share them (copies of one image, then written differently), and tell
// that a medium was written since.
constexpr std::uint64_t kHead = 64 * 1024;
constexpr std::uint64_t kStretch = 4096;
constexpr std::uint64_t kSpread = 32;

StretchDigest sample(ReadAt& medium, std::uint64_t offset, std::uint64_t len, std::vector<std::uint8_t>& buf) {
    buf.resize(static_cast<std::size_t>(len));
    auto got = medium.read_at(offset, buf);
    if (!got || *got != len) return std::nullopt;
    Sha256 sha;
    sha.update(buf);
    return sha.finalize();
}

void take_samples(ReadAt& medium, MediumIdentity& id) {
    std::vector<std::uint8_t> buf;
    id.head = sample(medium, 0, std::min(kHead, id.size), buf);
    if (id.size <= kHead + kStretch) return;
    const std::uint64_t sector = std::max<std::uint32_t>(id.sector_size, 1);
    for (std::uint64_t k = 1; k < kSpread; ++k) {
        const std::uint64_t at = id.size / kSpread * k / sector * sector;
        if (at < kHead) continue;
        id.stretches.push_back(sample(medium, at, std::min(kStretch, id.size - at), buf));
    }
    const std::uint64_t tail = (id.size - kStretch) / sector * sector;
    id.stretches.push_back(sample(medium, tail, id.size - tail, buf));
}

// Both read whole, with other bytes.
bool differ(const StretchDigest& a, const StretchDigest& b) { return a && b && *a != *b; }

bool stretches_differ(const MediumIdentity& a, const MediumIdentity& b) {
    if (a.stretches.size() != b.stretches.size()) return true;
    for (std::size_t i = 0; i < a.stretches.size(); ++i)
        if (differ(a.stretches[i], b.stretches[i])) return true;
    return false;
}

// The first of `a` or `b` that the other lacks, by position: a list sorted
// by offset is compared item by item.
template <class Mark>
bool first_difference(const std::vector<Mark>& a, const std::vector<Mark>& b, std::optional<Mark>& in_a,
                      std::optional<Mark>& in_b) {
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (i < a.size() && i < b.size() && a[i] == b[i]) continue;
        if (i < a.size()) in_a = a[i];
        if (i < b.size()) in_b = b[i];
        return true;
    }
    return false;
}

}  // namespace

bool MediumIdentity::carries_identifiers() const {
    return !table_id.empty() ||
           std::any_of(volumes.begin(), volumes.end(), [](const VolumeMark& v) { return !v.uuid.empty(); });
}

MediumIdentity identify_medium(ReadAt& medium, bool probe) {
    MediumIdentity id;
    id.taken = true;
    id.size = medium.size();
    id.sector_size = medium.sector_size();
    struct stat st {};
    const int fd = medium.file_descriptor();
    id.offset = medium.descriptor_offset();
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        // A device node is its number: the node itself is made anew each time
        // the disk is plugged in. An image is the file.
        if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
            id.holder = MediumHolder::device;
            id.rdev = st.st_rdev;
        } else {
            id.holder = MediumHolder::file;
            id.device = st.st_dev;
            id.inode = st.st_ino;
        }
    }
    if (!probe) return id;
    id.probed = true;
    if (fd >= 0) read_medium_identifiers(fd, id.offset, id.size, id);
    take_samples(medium, id);
    return id;
}

MediumDifference compare_media(const MediumIdentity& analysed, const MediumIdentity& now) {
    MediumDifference d;
    const auto changed = [&](MediumChange c) {
        d.change = c;
        return d;
    };
    if (!analysed.taken) return d;
    if (analysed.holder != now.holder) return changed(MediumChange::holder);
    if (analysed.holder == MediumHolder::device && (analysed.rdev != now.rdev || analysed.offset != now.offset))
        return changed(MediumChange::device);
    if (analysed.holder == MediumHolder::file &&
        (analysed.device != now.device || analysed.inode != now.inode || analysed.offset != now.offset))
        return changed(MediumChange::file);
    if (analysed.size != now.size) return changed(MediumChange::size);
    if (analysed.sector_size != now.sector_size) return changed(MediumChange::sector_size);
    if (!analysed.probed || !now.probed) return d;
    if (analysed.table_type != now.table_type || analysed.table_id != now.table_id)
        return changed(MediumChange::partition_table);
    if (first_difference(analysed.partitions, now.partitions, d.analysed_partition, d.now_partition))
        return changed(MediumChange::partitions);
    if (first_difference(analysed.volumes, now.volumes, d.analysed_volume, d.now_volume))
        return changed(MediumChange::volumes);
    // Nothing names this medium: its bytes are all there is to go by.
    if (!analysed.carries_identifiers() && (differ(analysed.head, now.head) || stretches_differ(analysed, now)))
        return changed(MediumChange::content);
    return d;
}

bool written_since(const MediumIdentity& analysed, const MediumIdentity& now) {
    if (!analysed.probed || !now.probed) return false;
    return stretches_differ(analysed, now);
}

}  // namespace mlr
