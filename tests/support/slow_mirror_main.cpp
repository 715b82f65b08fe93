// A slow disk for the window tests: serves a folder, read-only, through a FUSE
// file system of its own whose reads take their time, so that a test can stop
// or close the program in the middle of a large file without gigabytes of
// fixtures, and can hold a read still, as a failing disk does.
//
//   mlr_slow_mirror SOURCE MOUNTPOINT CONTROL BYTES_PER_SECOND
//
// Every read reaches this program (no page cache) and lasts as long as its
// size takes at the given rate, 5 ms at least, as a seek of a spinning disk. While the file CONTROL/hold exists, reads wait,
// and the first read that waits makes CONTROL/held (a test then knows the reader is stuck);
// while CONTROL/fast exists, they go at full speed. Runs in the foreground
// until SIGTERM or SIGINT, then unmounts.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string g_source;
std::string g_control;
double g_rate = 0;

std::string real(const char* path) { return g_source + path; }

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info*) {
    if (::lstat(real(path).c_str(), st) != 0) return -errno;
    st->st_mode &= ~0222;
    return 0;
}

int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    DIR* dir = ::opendir(real(path).c_str());
    if (!dir) return -errno;
    while (dirent* e = ::readdir(dir)) fill(buf, e->d_name, nullptr, 0, fuse_fill_dir_flags{});
    ::closedir(dir);
    return 0;
}

int fs_open(const char* path, fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const int fd = ::open(real(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->direct_io = 1;  // every read comes here, none is served from a cache
    return 0;
}

int fs_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    if (exists(g_control + "/hold")) {
        const int held = ::open((g_control + "/held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (held >= 0) ::close(held);
    }
    while (exists(g_control + "/hold")) {
        if (fuse_session_exited(fuse_get_session(fuse_get_context()->fuse))) return -EIO;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, offset);
    if (n < 0) return -errno;
    if (n > 0 && !exists(g_control + "/fast"))
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(static_cast<double>(n) / g_rate, 0.005)));
    return static_cast<int>(n);
}

int fs_release(const char*, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SOURCE MOUNTPOINT CONTROL BYTES_PER_SECOND\n", argv[0]);
        return 2;
    }
    char* resolved = ::realpath(argv[1], nullptr);
    if (!resolved) {
        std::perror(argv[1]);
        return 1;
    }
    g_source = resolved;
    std::free(resolved);
    g_control = argv[3];
    g_rate = std::strtod(argv[4], nullptr);
    if (g_rate <= 0) return 2;

    fuse_operations ops{};
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.read = fs_read;
    ops.release = fs_release;
    char name[] = "mlr-slow-mirror";
    char foreground[] = "-f";
    char options[] = "-oro,default_permissions";
    char* args[] = {name, foreground, options, argv[2], nullptr};
    return fuse_main(4, args, &ops, nullptr);
}
