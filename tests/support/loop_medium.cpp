/*
 * Shell helpers for real media. quoted protects a path for the shell, and run_command returns a
 * command's standard output, or nothing on a non-zero exit. LoopAttachment attaches an image with
 * losetup, and attach_again re-attaches it on the same node. Mounted mounts a device, and unmount
 * waits until the device can be opened exclusively again.
 */
#include "support/loop_medium.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace mlr::test {

namespace {

std::string quoted(const std::string& s) {
    std::string out = "'";
    // Each single quote closes the quoting, adds an escaped quote and reopens it: a'b becomes
    // 'a'\''b'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::optional<std::string> run_command(const std::string& command) {
    // Standard error is discarded, and the unique_ptr calls pclose if the function leaves early.
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
    if (!p) return std::nullopt;
    std::string out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
    // release() hands the stream to pclose here, so the deleter does not close it a second time,
    // and the exit status is kept.
    const int status = ::pclose(p.release());
    if (status != 0) return std::nullopt;
    return out;
}

LoopAttachment::LoopAttachment(const std::filesystem::path& image) {
    if (::geteuid() != 0) {
        why_ = "attaching a loop device needs root";
        return;
    }
    auto out = run_command("losetup --find --show " + quoted(image.string()));
    if (!out || out->empty()) {
        why_ = "losetup cannot attach a loop device here";
        return;
    }
    while (!out->empty() && (out->back() == '\n' || out->back() == ' ')) out->pop_back();
    path_ = *out;
}

LoopAttachment::~LoopAttachment() {
    if (!path_.empty()) (void)run_command("losetup --detach " + path_);
}

bool LoopAttachment::attach_again(const std::filesystem::path& image) {
    if (!run_command("losetup --detach " + path_)) return false;
    // A detach while something still holds the device (the kernel's own
    // probe after an attach) completes once it lets go.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        // Naming the node attaches the image to that exact device; the attempt is retried every 50
        // ms for up to 10 seconds.
        if (run_command("losetup " + path_ + " " + quoted(image.string()))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

Mounted::Mounted(const std::string& command, const std::string& device, std::filesystem::path point)
    : device_(device), point_(std::move(point)) {
    std::error_code ec;
    std::filesystem::create_directories(point_, ec);
    // mounted_ is true only when the mount command exits 0; the destructor relies on it to decide
    // whether to unmount.
    mounted_ = run_command(command + " " + device + " " + quoted(point_.string())).has_value();
}

Mounted::~Mounted() { (void)unmount(); }

bool Mounted::unmount() {
    // A Mounted that is not mounted counts as done, so unmount may be called again, as the
    // destructor does.
    if (!mounted_) return true;
    if (!run_command("umount " + quoted(point_.string()))) return false;
    // The flag is cleared once umount succeeds, even if the wait below later times out.
    mounted_ = false;
    // The device opens exclusively once no driver holds it any more.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        // On Linux an O_EXCL open of a block device fails while a mount or driver still holds it;
        // a successful open means the device is released.
        const int fd = ::open(device_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace mlr::test
