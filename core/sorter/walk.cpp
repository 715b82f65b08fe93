// The walk of a folder tree for the folder sort.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <memory>
#include <optional>

#include "core/sorter/sorter.hpp"

namespace mlr {
namespace {

// Identity of the mount that an entry lies on. The mount id tells a mount point
// from a folder even where the device number does not (bind mounts); the device
// number stands in on kernels without it.
struct MountId {
    bool have_mnt_id = false;
    std::uint64_t mnt_id = 0;
    dev_t dev = 0;
    bool same(const MountId& o) const {
        if (have_mnt_id && o.have_mnt_id) return mnt_id == o.mnt_id;
        return dev == o.dev;
    }
};

// Metadata of `name` in `dir_fd` without following a link; absent when unreadable.
std::optional<std::pair<mode_t, MountId>> entry_info(int dir_fd, const char* name) {
    struct statx sx {};
    if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
        return std::nullopt;
    MountId id;
    id.have_mnt_id = (sx.stx_mask & STATX_MNT_ID) != 0;
    id.mnt_id = sx.stx_mnt_id;
    id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    return std::pair{static_cast<mode_t>(sx.stx_mode), id};
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

void walk_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out, std::uint64_t depth) {
    if (depth > kMaxWalkDepth || out.size() > kMaxWalkPaths) return;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return;
    const int fd = ::dirfd(dir.get());
    const auto self = entry_info(fd, ".");
    if (!self) return;

    while (const dirent* e = ::readdir(dir.get())) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        unsigned char type = e->d_type;
        if (type == DT_LNK) continue;
        if (type == DT_DIR || type == DT_UNKNOWN) {
            const auto info = entry_info(fd, name);
            if (!info) continue;  // an entry that cannot be read is skipped
            if (S_ISLNK(info->first)) continue;
            if (S_ISDIR(info->first)) {
                if (!info->second.same(self->second)) continue;  // another mounted file system
                walk_files(folder / name, out, depth + 1);
                continue;
            }
        }
        out.push_back(folder / name);
    }
}

}  // namespace mlr
