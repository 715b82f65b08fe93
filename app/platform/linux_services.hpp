#pragma once
// The Linux implementations of the application's services.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "app/services.hpp"

namespace mlr::app {

class LinuxDeviceLister final : public DeviceLister {
public:
    std::vector<DeviceInfo> list() override;
};

class LinuxEnvironment final : public Environment {
public:
    std::optional<std::string> get(const std::string& name) const override;
};

// Reads etc/os-release, proc/sys/kernel/osrelease, proc/cpuinfo and
// proc/meminfo under `root` ("/" on a running system).
class LinuxSystemFacts final : public SystemFacts {
public:
    explicit LinuxSystemFacts(std::filesystem::path root = "/") : root_(std::move(root)) {}
    SystemSnapshot snapshot() override;

private:
    std::filesystem::path root_;
};

// The parts of those files that the snapshot uses; each absent when missing.
std::optional<std::string> os_release_pretty_name(std::string_view os_release);
std::optional<std::string> first_cpu_model(std::string_view cpuinfo);
std::uint64_t cpu_processor_count(std::string_view cpuinfo);
// A "Key:   1234 kB" line of meminfo, in bytes.
std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view key);

// Reads proc/self/mountinfo and sys under `root` ("/" on a running system);
// device nodes are looked at where they are.
class LinuxStorageFacts final : public StorageFacts {
public:
    explicit LinuxStorageFacts(std::filesystem::path root = "/") : root_(std::move(root)) {}
    std::string mount_table() override;
    std::filesystem::path sys_root() override { return root_ / "sys"; }
    std::optional<DeviceNumber> block_device(const std::string& path) override;

private:
    std::filesystem::path root_;
};

// A fixed set of threads for blocking work. Its destructor runs what is queued
// and joins them.
class ThreadPool final : public BlockingPool {
public:
    explicit ThreadPool(unsigned threads = 4);
    ~ThreadPool() override;
    void run(std::function<void()> job) override;

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Each operation on a detached thread. The closing of the window waits for
// them through their frames (stop_all_operations), never by joining: a worker
// stuck in a read of a failing disk must not hold the process.
class DetachedWorkers final : public WorkerStarter {
public:
    std::optional<Error> start(std::function<void()> work) override;
};

class SteadyLogClock final : public LogClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace mlr::app
