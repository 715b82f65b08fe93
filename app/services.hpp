#pragma once
// Everything the application core needs from the machine, as small interfaces.
// Each has one Linux implementation (app/platform/) and simple test doubles,
// so every command and operation runs without a display and without root.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/devices.hpp"
#include "core/source.hpp"
#include "core/unique_fd.hpp"

namespace mlr::app {

// Opens a disk, a volume or an image file read-only.
class SourceOpener {
public:
    virtual ~SourceOpener() = default;
    virtual Result<std::unique_ptr<ReadAt>> open(const std::string& path) = 0;
};

// Hands over a read-only descriptor of a device that this user may not open
// directly: the system's disk service asks the desktop's own password prompt.
// Each call may ask the user; the caller keeps what it got.
class DeviceAuthority {
public:
    virtual ~DeviceAuthority() = default;
    virtual Result<UniqueFd> open_for_reading(const std::string& path) = 0;
};

// Why a device was not handed over, each under the key of the text that
// tells the user (open_error.hpp); any other failure is the service's own words.
namespace device_refusal {
// No authentication agent in the session could show the password prompt.
inline constexpr ErrorText no_prompt{"open_device_no_prompt", "aucune demande de mot de passe possible"};
// The prompt came and the password was not accepted.
inline constexpr ErrorText not_accepted{"open_device_not_accepted", "mot de passe non accepté"};
inline constexpr ErrorText dismissed{"open_device_dismissed", "demande d'autorisation fermée"};
// The system's rules refuse this account, whatever password it could give.
inline constexpr ErrorText refused{"open_device_refused", "lecture refusée par le système"};
inline constexpr ErrorText unavailable{"open_device_unavailable", "service de disques du système injoignable"};
// The service answers but does not hold this device.
inline constexpr ErrorText unknown{"open_device_unknown", "périphérique inconnu du service de disques"};
inline constexpr ErrorText all[] = {no_prompt, not_accepted, dismissed, refused, unavailable, unknown};
}  // namespace device_refusal

// The machine's disks and mounted volumes; never fails (an empty list instead).
class DeviceLister {
public:
    virtual ~DeviceLister() = default;
    virtual std::vector<DeviceInfo> list() = 0;
};

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value; absent when it is not set.
    virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// One fresh look at the machine; each fact is absent (or empty) when unknown.
struct SystemSnapshot {
    std::optional<std::string> os;         // long version text of the system
    std::optional<std::string> cpu_brand;  // of the first processor listed, as reported
    std::uint64_t cpu_count = 0;           // logical processors listed
    std::uint64_t ram_total = 0;          // bytes
    std::uint64_t ram_available = 0;      // bytes
};

class SystemFacts {
public:
    virtual ~SystemFacts() = default;
    virtual SystemSnapshot snapshot() = 0;
};

// Where data lies on this machine, as the kernel tells it. Read afresh on
// every question, since disks come and go.
struct DeviceNumber {
    unsigned major = 0;
    unsigned minor = 0;
    bool operator==(const DeviceNumber&) const = default;
};

class StorageFacts {
public:
    virtual ~StorageFacts() = default;
    // The mount table, as /proc/self/mountinfo writes it; empty when unreadable.
    virtual std::string mount_table() = 0;
    // The folder where the kernel shows its block devices (dev/block, class/block)
    // and file systems (fs/btrfs): "/sys" on a running system.
    virtual std::filesystem::path sys_root() = 0;
    // The number of the block device at `path` ("/dev/sda2", links followed);
    // none for anything else.
    virtual std::optional<DeviceNumber> block_device(const std::string& path) = 0;
};

// Runs blocking work (opening a medium, reading a preview, listing devices)
// off the calling thread. Jobs may run in any order and at the same time.
class BlockingPool {
public:
    virtual ~BlockingPool() = default;
    virtual void run(std::function<void()> job) = 0;
};

// Starts the thread of one long operation. Answers nullopt when it started,
// else why it could not (the system's error).
class WorkerStarter {
public:
    virtual ~WorkerStarter() = default;
    virtual std::optional<Error> start(std::function<void()> work) = 0;
};

// The monotonic clock of the activity log.
class LogClock {
public:
    virtual ~LogClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

}  // namespace mlr::app
