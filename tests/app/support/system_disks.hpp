#pragma once
// What the tests of device access need of the machine: a loop device over an
// image, a user without rights ("nobody") for a while, and a stand-in for
// the system's disk service on a private system bus (fake_udisks.py). Each
// needs root, losetup, dbus-daemon or python3-gi; without them a test skips,
// and fails under CI=true, where scripts/setup installed them.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mlr::app::testing {

// Skips the test, or fails it where CI installs what was missing. Use as
// `return missing("why");` inside a test body.
void missing(const std::string& why);

// Waits until the nodes of the first `count` partitions of the loop device
// `device` (<device>p1, …) are there, having partx add those the kernel did
// not read when attaching (some containers); false if they never come.
bool partitions_appear(const std::string& device, int count);

// An image attached to a loop device for the life of the object; empty path
// when the machine cannot. With `partitions`, the kernel reads its partition
// table and the partitions' nodes (<device>p1, …) are there once it returns.
class LoopImage {
public:
    explicit LoopImage(const std::filesystem::path& image, int partitions = 0);
    ~LoopImage();
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;
    const std::string& device() const { return device_; }

private:
    std::string device_;
};

// The whole process as "nobody" (uid and gid 65534, no groups) until the
// object goes: every open is checked as that user. Root stays the saved user
// id, so that the test can come back.
class AsNobody {
public:
    AsNobody();
    ~AsNobody();
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
    std::vector<gid_t> groups_;
};

// Why the stand-in service cannot run here (no dbus-daemon, no python3-gi), or "".
std::string fake_udisks_missing();

// fake_udisks.py serving `devices` with `answer` (one of its ANSWERS: "grant",
// "allow", "old", "no-agent", "wrong-password", "dismiss", "refuse", "busy");
// DBUS_SYSTEM_BUS_ADDRESS points at its bus while it runs.
class FakeUdisks {
public:
    FakeUdisks(const std::vector<std::string>& devices, const std::string& answer);
    ~FakeUdisks();
    FakeUdisks(const FakeUdisks&) = delete;
    FakeUdisks& operator=(const FakeUdisks&) = delete;
    bool running() const { return pid_ > 0; }
    // One line per request: "<method> <device> <mode> <auth.no_user_interaction>".
    std::vector<std::string> calls() const;

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
};

}  // namespace mlr::app::testing
