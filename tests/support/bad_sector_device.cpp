#include "support/bad_sector_device.hpp"

#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <linux/loop.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/temp_dir.hpp"

namespace mlr::test {
namespace {

constexpr const char* kFileName = "disk.img";

std::string system_text(const char* what, int code) {
    char text[256] = {};
    return std::string(what) + ": " + strerror_r(code, text, sizeof text);
}

// Why a test of a real device cannot run here, or empty when it can.
std::string device_refusal(bool needs_fuse) {
    if (::geteuid() != 0) return "attaching a loop device needs root";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no /dev/loop-control on this machine";
    if (needs_fuse && ::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse on this machine";
    return {};
}

}  // namespace

LoopDevice::LoopDevice(const std::filesystem::path& image) {
    why_ = device_refusal(false);
    if (!why_.empty()) return;
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int backing = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (control < 0 || backing < 0) {
        why_ = system_text("opening the loop control or the image", errno);
    } else {
        // Another process can take the free device between the two calls: try again.
        for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
            const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (n < 0) {
                why_ = system_text("no free loop device", errno);
                break;
            }
            const std::string path = "/dev/loop" + std::to_string(n);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            loop_config config{};
            config.fd = static_cast<std::uint32_t>(backing);
            config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
            if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
                path_ = path;
                fd_ = fd;
                why_.clear();
            } else {
                const int e = errno;
                why_ = system_text("attaching a loop device", e);
                ::close(fd);
                if (e != EBUSY) break;
            }
        }
    }
    if (control >= 0) ::close(control);
    if (backing >= 0) ::close(backing);  // the device holds its own reference
}

LoopDevice::~LoopDevice() {
    if (fd_ >= 0) ::close(fd_);  // the last close detaches it
}

struct BadSectorDevice::Impl {
    TempDir mount_dir;
    int image_fd = -1;
    std::uint64_t image_size = 0;
    std::vector<ByteRange> bad;
    std::atomic<std::uint64_t> refused{0};
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);  // the library adds its own; they live as long as `fs`
    fuse* fs = nullptr;
    bool mounted = false;
    int stop_fd = -1;
    std::thread server;
    std::unique_ptr<LoopDevice> loop;
    std::string why;

    bool touches_bad(std::uint64_t offset, std::uint64_t length) const {
        for (const ByteRange& r : bad)
            if (offset < r.offset + r.length && r.offset < offset + length) return true;
        return false;
    }
    void serve();
};

namespace {

BadSectorDevice::Impl& self() { return *static_cast<BadSectorDevice::Impl*>(fuse_get_context()->private_data); }

bool is_image(const char* path) { return std::strcmp(path, "/disk.img") == 0; }

int fs_getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (!is_image(path)) return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(self().image_size);
    return 0;
}

int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, kFileName, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int fs_open(const char* path, fuse_file_info* fi) {
    if (!is_image(path)) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->direct_io = 1;  // every read of the loop device reaches read() below, none is served from a cache
    return 0;
}

// A disk fails the whole request that holds a bad sector, as this does.
int fs_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info*) {
    auto& d = self();
    const auto off = static_cast<std::uint64_t>(offset);
    if (off >= d.image_size) return 0;
    if (d.touches_bad(off, size)) {
        d.refused.fetch_add(1);
        return -EIO;
    }
    const ssize_t n = ::pread(d.image_fd, buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

}  // namespace

// Served on a thread of its own until told to stop, so that teardown never
// depends on when the kernel lets the file system go.
void BadSectorDevice::Impl::serve() {
    fuse_session* session = fuse_get_session(fs);
    fuse_buf buf{};
    pollfd fds[2] = {{fuse_session_fd(session), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    while (!fuse_session_exited(session)) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        const int n = fuse_session_receive_buf(session, &buf);
        if (n == -EINTR || n == -EAGAIN) continue;
        if (n <= 0) break;
        fuse_session_process_buf(session, &buf);
    }
    std::free(buf.mem);
}

BadSectorDevice::BadSectorDevice(const std::filesystem::path& image, std::vector<ByteRange> bad)
    : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.bad = std::move(bad);
    d.why = device_refusal(true);
    if (!d.why.empty()) return;
    d.image_fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (d.image_fd < 0 || ::fstat(d.image_fd, &st) != 0) {
        d.why = system_text("opening the image", errno);
        return;
    }
    d.image_size = static_cast<std::uint64_t>(st.st_size);

    fuse_operations ops{};
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.read = fs_read;
    char arg0[] = "mlr-bad-sectors";
    char* argv[] = {arg0, nullptr};
    d.args = FUSE_ARGS_INIT(1, argv);
    d.fs = fuse_new(&d.args, &ops, sizeof ops, &d);
    if (d.fs == nullptr) {
        d.why = "the FUSE library refused to start";
        return;
    }
    if (fuse_mount(d.fs, d.mount_dir.path().c_str()) != 0) {
        d.why = "FUSE mounts are not allowed here";
        return;
    }
    d.mounted = true;
    d.stop_fd = ::eventfd(0, EFD_CLOEXEC);
    d.server = std::thread([&d] { d.serve(); });
    d.loop = std::make_unique<LoopDevice>(d.mount_dir / kFileName);
    if (d.loop->path().empty()) d.why = d.loop->why();
}

BadSectorDevice::~BadSectorDevice() {
    Impl& d = *impl_;
    d.loop.reset();  // detach first: nothing reads the file after this
    if (d.server.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(d.stop_fd, &one, sizeof one);
        d.server.join();
    }
    if (d.mounted) fuse_unmount(d.fs);  // also ends any request still waiting on the file system
    if (d.fs != nullptr) fuse_destroy(d.fs);
    fuse_opt_free_args(&d.args);
    if (d.stop_fd >= 0) ::close(d.stop_fd);
    if (d.image_fd >= 0) ::close(d.image_fd);
}

const std::string& BadSectorDevice::path() const {
    static const std::string none;
    return impl_->loop ? impl_->loop->path() : none;
}

const std::string& BadSectorDevice::why() const { return impl_->why; }

std::uint64_t BadSectorDevice::refused_reads() const { return impl_->refused.load(); }

}  // namespace mlr::test
