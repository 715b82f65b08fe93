/*
 * Builds real block devices with faults for the tests: a read-only loop device over an image, a
 * FUSE file system that refuses reads touching chosen byte ranges and is attached to a loop
 * device, and a FUSE folder whose listing fails once. Each FUSE file system runs inside FuseMount,
 * whose server thread waits on both the FUSE session and an eventfd, so stop() can end it at any
 * moment. Callbacks reach their state through the private data given to fuse_new, which is the
 * Impl of the owning object. Setup stops at the first refusal and keeps the reason in why;
 * teardown detaches the loop device before stopping the file system, then closes the image.
 */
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
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/temp_dir.hpp"

namespace mlr::test {
namespace {

constexpr const char* kFileName = "disk.img";

// The result is joined to a std::string as a char*, so this relies on the GNU strerror_r, which
// returns the message and may leave `text` unused.
std::string system_text(const char* what, int code) {
    char text[256] = {};
    return std::string(what) + ": " + strerror_r(code, text, sizeof text);
}

// Why a test of a real device cannot run here, or empty when it can.
std::string device_refusal(bool needs_fuse) {
    // Checks run in this order and only the first failure is reported; /dev/fuse is checked only
    // when the caller needs it.
    if (::geteuid() != 0) return "attaching a loop device needs root";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no /dev/loop-control on this machine";
    if (needs_fuse && ::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse on this machine";
    return {};
}

// A FUSE file system served on a thread of its own until stopped, so that
// teardown never depends on when the kernel lets the file system go.
class FuseMount {
public:
    ~FuseMount() { stop(); }
    // Empty when `ops` serve `dir`, else why not. `data` is the callbacks' private data.
    std::string start(const fuse_operations& ops, void* data, const std::filesystem::path& dir) {
        char arg0[] = "mlr-test-fs";
        // Only the program name is passed, so fuse_new gets no mount options from the command
        // line.
        char* argv[] = {arg0, nullptr};
        args_ = FUSE_ARGS_INIT(1, argv);
        fs_ = fuse_new(&args_, &ops, sizeof ops, data);
        if (fs_ == nullptr) return "the FUSE library refused to start";
        // On either failure fs_ stays set and is freed later by stop(), which the destructor
        // calls.
        if (fuse_mount(fs_, dir.c_str()) != 0) return "FUSE mounts are not allowed here";
        mounted_ = true;
        // stop() writes to this eventfd to wake the server's poll, which otherwise blocks with no
        // timeout.
        stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
        server_ = std::thread([this] { serve(); });
        return {};
    }
    // The server thread is joined before unmounting, so no callback is running while the file
    // system goes; stop() runs once from ~BadSectorDevice and again from ~FuseMount, and the
    // joinable, mounted_, fs_ and stop_fd_ checks make the second call skip what was already
    // released.
    void stop() {
        if (server_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop_fd_, &one, sizeof one);
            server_.join();
        }
        if (mounted_) fuse_unmount(fs_);  // also ends any request still waiting on the file system
        mounted_ = false;
        if (fs_ != nullptr) fuse_destroy(fs_);
        fs_ = nullptr;
        fuse_opt_free_args(&args_);
        if (stop_fd_ >= 0) ::close(stop_fd_);
        stop_fd_ = -1;
    }

private:
    void serve() {
        // `buf` is filled by the library and reused for every request, then freed once with
        // std::free when the loop ends.
        fuse_session* session = fuse_get_session(fs_);
        fuse_buf buf{};
        pollfd fds[2] = {{fuse_session_fd(session), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        while (!fuse_session_exited(session)) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // A stop request wins over a request waiting on the session in the same wake-up.
            if (fds[1].revents != 0) break;
            const int n = fuse_session_receive_buf(session, &buf);
            // Interrupted or empty receives are retried; zero or any other negative result means
            // the session is over.
            if (n == -EINTR || n == -EAGAIN) continue;
            if (n <= 0) break;
            fuse_session_process_buf(session, &buf);
        }
        std::free(buf.mem);
    }

    fuse_args args_ = FUSE_ARGS_INIT(0, nullptr);  // the library adds its own; they live as long as `fs_`
    fuse* fs_ = nullptr;
    bool mounted_ = false;
    int stop_fd_ = -1;
    std::thread server_;
};

}  // namespace

// On any failure path_ stays empty and why_ holds the reason; on success why_ is cleared and fd_
// keeps the device attached.
LoopDevice::LoopDevice(const std::filesystem::path& image, std::uint32_t sector_size) {
    why_ = device_refusal(false);
    if (!why_.empty()) return;
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int backing = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (control < 0 || backing < 0) {
        why_ = system_text("opening the loop control or the image", errno);
    } else {
        // Another process can take the free device between the two calls: try again.
        for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
            // The control device answers with the number N of a free /dev/loopN.
            const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (n < 0) {
                why_ = system_text("no free loop device", errno);
                break;
            }
            const std::string path = "/dev/loop" + std::to_string(n);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // A device that cannot be opened is skipped without recording why, and the next
            // attempt asks for another.
            if (fd < 0) continue;
            loop_config config{};
            config.fd = static_cast<std::uint32_t>(backing);
            // AUTOCLEAR lets the kernel detach the device when its last descriptor closes, which
            // is what the destructor relies on.
            config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
            config.block_size = sector_size;
            if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
                path_ = path;
                fd_ = fd;
                why_.clear();
            } else {
                const int e = errno;
                why_ = system_text("attaching a loop device", e);
                ::close(fd);
                // EBUSY means another process attached the device first, so only that error leads
                // to another attempt; after 16 busy attempts why_ keeps the last error.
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

// State shared between the test thread and the FUSE callbacks; `refused` is atomic because fs_read
// bumps it on the server thread while the test reads it.
struct BadSectorDevice::Impl {
    TempDir mount_dir;
    int image_fd = -1;
    std::uint64_t image_size = 0;
    std::vector<ByteRange> bad;
    std::atomic<std::uint64_t> refused{0};
    FuseMount fuse;
    std::unique_ptr<LoopDevice> loop;
    std::string why;

    // Half-open overlap test: with a bad range {4096, 4096}, a read at 8000 of 200 bytes touches
    // it (8000 < 8192 and 4096 < 8200), while a read at 8192 does not.
    bool touches_bad(std::uint64_t offset, std::uint64_t length) const {
        for (const ByteRange& r : bad)
            if (offset < r.offset + r.length && r.offset < offset + length) return true;
        return false;
    }
};

namespace {

// Valid only inside a FUSE callback, where the context's private data is the `&d` given to
// FuseMount::start.
BadSectorDevice::Impl& self() { return *static_cast<BadSectorDevice::Impl*>(fuse_get_context()->private_data); }

bool is_image(const char* path) { return std::strcmp(path, "/disk.img") == 0; }

// The root is a read-only folder; the image's size is the real file's, so the loop device is
// exactly as large as the image.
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

// The whole listing is returned at once, ignoring the offset.
int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, kFileName, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int fs_open(const char* path, fuse_file_info* fi) {
    if (!is_image(path)) return -ENOENT;
    // Any open for writing is refused with EROFS, keeping the file read-only even for the loop
    // device.
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->direct_io = 1;  // every read of the loop device reaches read() below, none is served from a cache
    return 0;
}

// A disk fails the whole request that holds a bad sector, as this does.
int fs_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info*) {
    auto& d = self();
    const auto off = static_cast<std::uint64_t>(offset);
    // A read at or past the end returns zero bytes, which ends the file.
    if (off >= d.image_size) return 0;
    if (d.touches_bad(off, size)) {
        d.refused.fetch_add(1);
        return -EIO;
    }
    // A short read near the end is returned as is; a failed pread is returned as the negated
    // errno, as FUSE expects.
    const ssize_t n = ::pread(d.image_fd, buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

}  // namespace

// Order: requirements, then the image opened and sized, then the FUSE mount on a temporary folder,
// then the loop device over the file inside that mount; why holds the first refusal.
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
    d.why = d.fuse.start(ops, &d, d.mount_dir.path());
    if (!d.why.empty()) return;
    // The loop device reads the image through the mount, so every block it reads passes through
    // fs_read and its bad ranges.
    d.loop = std::make_unique<LoopDevice>(d.mount_dir / kFileName);
    if (d.loop->path().empty()) d.why = d.loop->why();
}

BadSectorDevice::~BadSectorDevice() {
    Impl& d = *impl_;
    d.loop.reset();  // detach first: nothing reads the file after this
    d.fuse.stop();
    // The image is closed only after the server thread is joined, since fs_read reads from
    // image_fd.
    if (d.image_fd >= 0) ::close(d.image_fd);
}

const std::string& BadSectorDevice::path() const {
    // A static empty string keeps the returned reference valid when no loop device exists.
    static const std::string none;
    return impl_->loop ? impl_->loop->path() : none;
}

const std::string& BadSectorDevice::why() const { return impl_->why; }

std::uint64_t BadSectorDevice::refused_reads() const { return impl_->refused.load(); }

// `opened` and `released` are bumped by the folder callbacks so the destructor can wait until the
// kernel has released every folder handle.
struct FlakyFolder::Impl {
    TempDir mount_dir;
    std::filesystem::path path;
    std::vector<std::string> entries, files;
    std::size_t failing = 0;
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> opened{0}, released{0};  // folder handles, which the library frees on release
    std::string why;
    FuseMount fuse;

    // "/" 0, "/entry" 1, "/entry/file" 2; -1 for anything else.
    int depth_of(const char* p) const {
        const std::string path(p);
        if (path == "/") return 0;
        // Each entry name is tested at depth 1, then each file name under it at depth 2, by a
        // linear scan.
        for (const auto& e : entries) {
            if (path == "/" + e) return 1;
            for (const auto& f : files)
                if (path == "/" + e + "/" + f) return 2;
        }
        return -1;
    }
};

namespace {

FlakyFolder::Impl& flaky() { return *static_cast<FlakyFolder::Impl*>(fuse_get_context()->private_data); }

int flaky_getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    const int depth = flaky().depth_of(path);
    if (depth < 0) return -ENOENT;
    // Files are one byte long and read-only; folders have size 0.
    st->st_mode = depth == 2 ? S_IFREG | 0444 : S_IFDIR | 0555;
    st->st_nlink = depth == 2 ? 1 : 2;
    st->st_size = depth == 2 ? 1 : 0;
    return 0;
}

// One entry per request, so that the kernel asks again for each: the request
// for the failing entry fails the first time.
int flaky_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, fuse_file_info*,
                  fuse_readdir_flags) {
    auto& d = flaky();
    const int depth = d.depth_of(path);
    if (depth < 0 || depth == 2) return -ENOENT;
    std::vector<std::string> names{".", ".."};
    for (const auto& n : depth == 0 ? d.entries : d.files) names.push_back(n);
    // The offset is the index of the next name, because each fill passes at + 1 as the next
    // offset: with `failing` 1 the names are ".", "..", e0, e1, so the request at offset 3 is the
    // one that fails.
    const auto at = static_cast<std::size_t>(offset);
    if (at >= names.size()) return 0;
    std::uint64_t none = 0;
    // Only the top folder fails, and only once: compare_exchange sets `failed` to 1, so every
    // later request at that offset succeeds.
    if (depth == 0 && at == d.failing + 2 && d.failed.compare_exchange_strong(none, 1)) return -EIO;
    fill(buf, names[at].c_str(), nullptr, static_cast<off_t>(at + 1), fuse_fill_dir_flags{});
    return 0;
}

int flaky_opendir(const char* path, fuse_file_info*) {
    if (flaky().depth_of(path) < 0) return -ENOENT;
    flaky().opened.fetch_add(1);
    return 0;
}

int flaky_releasedir(const char*, fuse_file_info*) {
    flaky().released.fetch_add(1);
    return 0;
}

}  // namespace

// No loop device is needed here, so only root and /dev/fuse are checked.
FlakyFolder::FlakyFolder(std::vector<std::string> entries, std::vector<std::string> files, std::size_t failing)
    : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.entries = std::move(entries);
    d.files = std::move(files);
    d.failing = failing;
    if (::geteuid() != 0) d.why = "a FUSE mount needs root";
    else if (::access("/dev/fuse", R_OK | W_OK) != 0) d.why = "no /dev/fuse on this machine";
    if (!d.why.empty()) return;
    fuse_operations ops{};
    ops.getattr = flaky_getattr;
    ops.readdir = flaky_readdir;
    ops.opendir = flaky_opendir;
    ops.releasedir = flaky_releasedir;
    d.why = d.fuse.start(ops, &d, d.mount_dir.path());
    // path stays empty unless the mount started, which callers test before using the folder.
    if (d.why.empty()) d.path = d.mount_dir.path();
}

FlakyFolder::~FlakyFolder() {
    // The kernel releases a closed folder a little later: the library's
    // handle is freed only then.
    for (int i = 0; i < 5000 && impl_->released.load() < impl_->opened.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl_->fuse.stop();
}

const std::filesystem::path& FlakyFolder::path() const { return impl_->path; }
const std::string& FlakyFolder::why() const { return impl_->why; }
std::uint64_t FlakyFolder::failed_listings() const { return impl_->failed.load(); }

}  // namespace mlr::test
