/*
 * Linux implementations of the application's services. Device listing and environment lookup pass
 * straight through. System facts come from small text files under a configurable root, walked line
 * by line with for_each_line and field_value; each parser but the processor count keeps the first
 * match. Storage facts come from the mount table and from stat on device nodes. Blocking work runs
 * on a fixed ThreadPool whose threads share one mutex-guarded queue woken by a condition variable,
 * or on detached threads.
 */
#include "app/platform/linux_services.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "app/trim.hpp"
#include "core/source.hpp"

namespace mlr::app {

std::vector<DeviceInfo> LinuxDeviceLister::list() { return list_devices(); }

std::optional<std::string> LinuxEnvironment::get(const std::string& name) const {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

namespace {

// Small system files only: a bounded read, so a strange file cannot hold us.
std::string read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // At most 1 MiB is read and a longer file is cut there; a missing file gives an empty string,
    // since gcount stays 0.
    std::string text(1 << 20, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // For a last line without a newline, find gives npos and substr takes the rest; a trailing
        // "\n" adds no empty line because the loop stops on empty text.
        f(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// "key<spaces/tabs>: value" → value, for a line that has that key.
std::optional<std::string_view> field_value(std::string_view line, std::string_view key) {
    const auto colon = line.find(':');
    // Only the first colon splits, and the key is compared trimmed, so "model name\t: X" matches
    // "model name"; the value keeps its leading blanks for the caller to trim.
    if (colon == std::string_view::npos || trim_blank(line.substr(0, colon)) != key) return std::nullopt;
    return line.substr(colon + 1);
}

}  // namespace

std::string LinuxStorageFacts::mount_table() {
    // A machine running many containers has a long table; this is far beyond it.
    std::ifstream in(root_ / "proc/self/mountinfo", std::ios::binary);
    std::string text;
    std::array<char, 1 << 16> chunk{};
    // Reads 64 KiB chunks until end of file or 16 MiB, so the text can pass 16 MiB by at most one
    // chunk.
    while (in && text.size() < (std::size_t{16} << 20)) {
        in.read(chunk.data(), chunk.size());
        text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

std::optional<DeviceNumber> LinuxStorageFacts::block_device(const std::string& path) {
    struct stat st {};
    // A path that cannot be stat'ed, or is not a block special file, gives no device number.
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    return DeviceNumber{major(st.st_rdev), minor(st.st_rdev)};
}

std::optional<std::string> os_release_pretty_name(std::string_view os_release) {
    std::optional<std::string> found;
    for_each_line(os_release, [&](std::string_view line) {
        // Only the first PRETTY_NAME line that yields a non-empty name counts; an empty one lets a
        // later line be tried.
        if (found || !line.starts_with("PRETTY_NAME=")) return;
        std::string_view v = trim_blank(line.substr(12));
        // Matching outer quotes are dropped: "My OS 1" gives My OS 1; a lone or mismatched quote
        // stays.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            // A backslash is dropped and the next character kept, so \" gives "; a backslash at
            // the very end is kept.
            if (v[i] == '\\' && i + 1 < v.size()) ++i;  // shell-style escapes inside quotes
            out += v[i];
        }
        if (!out.empty()) found = std::move(out);
    });
    return found;
}

std::optional<std::string> first_cpu_model(std::string_view cpuinfo) {
    std::optional<std::string> found;
    for_each_line(cpuinfo, [&](std::string_view line) {
        if (found) return;
        if (auto v = field_value(line, "model name")) found = std::string(trim_blank(*v));
    });
    return found;
}

std::uint64_t cpu_processor_count(std::string_view cpuinfo) {
    std::uint64_t n = 0;
    for_each_line(cpuinfo, [&](std::string_view line) {
        // Counts lines whose trimmed key is exactly "processor".
        if (field_value(line, "processor")) ++n;
    });
    return n;
}

std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view key) {
    std::optional<std::uint64_t> found;
    for_each_line(meminfo, [&](std::string_view line) {
        if (found) return;
        auto v = field_value(line, key);
        if (!v) return;
        const std::string_view t = trim_blank(*v);
        std::uint64_t kib = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), kib);
        // The bound keeps kib * 1024 from overflowing; a number that fails to parse leaves this
        // line unused.
        if (ec != std::errc() || kib > UINT64_MAX / 1024) return;
        const std::string_view unit = trim_blank(std::string_view(end, static_cast<std::size_t>(t.data() + t.size() - end)));
        // "MemTotal: 16384 kB" gives 16384 * 1024 = 16777216; a value with no unit or another unit
        // is returned as it stands.
        found = unit == "kB" ? kib * 1024 : kib;
    });
    return found;
}

SystemSnapshot LinuxSystemFacts::snapshot() {
    SystemSnapshot s;
    const auto pretty = os_release_pretty_name(read_small_file(root_ / "etc/os-release"));
    const std::string kernel(trim_blank(read_small_file(root_ / "proc/sys/kernel/osrelease")));
    // Pretty name "My OS 1" and kernel "6.1" give "My OS 1 6.1"; with neither, os keeps its
    // default.
    if (pretty && !kernel.empty()) s.os = *pretty + " " + kernel;
    else if (pretty) s.os = *pretty;
    else if (!kernel.empty()) s.os = "Linux " + kernel;

    const std::string cpuinfo = read_small_file(root_ / "proc/cpuinfo");
    s.cpu_brand = first_cpu_model(cpuinfo);
    s.cpu_count = cpu_processor_count(cpuinfo);

    const std::string meminfo = read_small_file(root_ / "proc/meminfo");
    // A missing key gives 0.
    s.ram_total = meminfo_bytes(meminfo, "MemTotal").value_or(0);
    s.ram_available = meminfo_bytes(meminfo, "MemAvailable").value_or(0);
    return s;
}

ThreadPool::ThreadPool(unsigned threads) {
    // Each thread runs loop() at once, taking jobs from the shared queue.
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so a thread checking the wait predicate cannot miss it.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPool::run(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ThreadPool::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Returns only once stopping is set and the queue is empty, so jobs queued before
            // destruction still run.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run outside the lock, so other threads can take jobs meanwhile.
        job();
    }
}

std::optional<Error> DetachedWorkers::start(std::function<void()> work) {
    try {
        // std::thread throws std::system_error when no thread can be created; its code becomes the
        // returned errno-based Error.
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& e) {
        return Error::from_errno(e.code().value());
    }
    return std::nullopt;
}

}  // namespace mlr::app
