/*
 * Puts the machine into the states the device tests need, and undoes them when each object goes.
 * It can attach an image to a loop device through losetup, drop the whole process to uid and gid
 * 65534 and back, or run fake_udisks.py as a child on a private bus whose address it exports. A
 * constructor that cannot do its part leaves its object empty or inactive instead of throwing, so
 * a test checks device(), active() or running() and then calls missing() to skip or fail. Each
 * destructor reverses its constructor.
 */
#include "tests/app/support/system_disks.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace mlr::app::testing {

namespace {

// Runs the command through the shell and gives its first output line, at most 511 characters, with
// trailing newlines and spaces cut; empty when the command cannot start or prints nothing.
std::string first_line_of(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
    if (!p) return {};
    char line[512] = {};
    if (!std::fgets(line, sizeof line, p.get())) return {};
    std::string out = line;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

// The skip or failure is recorded on the running test, but both macros only leave this function,
// so the caller must still return itself.
void missing(const std::string& why) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") {
        ADD_FAILURE() << why << " (CI installs it: scripts/setup)";
    } else {
        GTEST_SKIP() << why;
    }
}

// An empty answer means both the bus daemon and the python GObject bindings the script imports are
// present.
std::string fake_udisks_missing() {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return "no dbus-daemon here";
    if (std::system("/usr/bin/python3 -c 'from gi.repository import Gio' >/dev/null 2>&1") != 0)
        return "no python3-gi here";
    return {};
}

bool partitions_appear(const std::string& device, int count) {
    if (count == 0) return true;
    // The kernel may not read the table when it attaches (some containers):
    // partx adds the partitions it lists, and fails harmlessly on those already there.
    (void)std::system(("partx --add " + device + " >/dev/null 2>&1").c_str());
    // The nodes come a moment after the kernel has added the partitions.
    for (int waited = 0; waited < 500; ++waited) {
        // 500 rounds of 10 ms give the nodes about five seconds; each round checks from p1 again,
        // so every node must exist at the same time.
        bool all = true;
        for (int i = 1; i <= count; ++i) all = all && ::access((device + "p" + std::to_string(i)).c_str(), F_OK) == 0;
        if (all) return true;
        ::usleep(10'000);
    }
    return false;
}

LoopImage::LoopImage(const std::filesystem::path& image, int partitions) {
    // Without root losetup cannot attach, so the object stays empty.
    if (::geteuid() != 0) return;
    // --find --show picks a free loop device and prints its path, the one line first_line_of
    // keeps; --partscan is asked only when partitions are expected, and the image path is quoted
    // for the shell.
    device_ = first_line_of(std::string("losetup --find --show ") + (partitions ? "--partscan '" : "'") +
                            image.string() + "' 2>/dev/null");
    // An empty device means losetup failed; with no partitions expected, partitions_appear answers
    // true at once and the device is kept.
    if (device_.empty() || partitions_appear(device_, partitions)) return;
    // A machine whose loop devices keep no partitions.
    (void)std::system(("losetup --detach " + device_ + " 2>/dev/null").c_str());
    device_.clear();
}

LoopImage::~LoopImage() {
    if (!device_.empty()) (void)std::system(("losetup --detach " + device_ + " 2>/dev/null").c_str());
}

AsNobody::AsNobody() {
    if (::geteuid() != 0) return;
    // getgroups with size 0 returns how many supplementary groups there are; they are saved so
    // that the destructor can restore them.
    const int n = ::getgroups(0, nullptr);
    groups_.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    // If the list cannot be read, the process stays root and active_ stays false.
    if (n > 0 && ::getgroups(n, groups_.data()) != n) return;
    // Groups go first and the user last, since once setresuid drops the real and effective uids to
    // 65534 the process can no longer change its groups or gid; the saved ids stay 0 so that the
    // destructor can return to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 0) != 0 || ::setresuid(65534, 65534, 0) != 0) {
        ADD_FAILURE() << "cannot become nobody";
        return;
    }
    active_ = true;
}

AsNobody::~AsNobody() {
    if (!active_) return;
    // Back to root: the user first, whose rights allow the rest.
    if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0 ||
        ::setgroups(groups_.size(), groups_.data()) != 0)
        std::abort();  // the rest of the tests would run without rights
}

FakeUdisks::FakeUdisks(const std::vector<std::string>& devices, const std::string& answer) {
    // mkdtemp replaces the XXXXXX in place, so it is handed the string's own buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "mlr-bus-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    dir_ = pattern;
    // The folder gets mode 0755: every user may read it and enter it.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    const std::string script = std::string(MLR_FIXTURES) + "/../support/fake_udisks.py";
    std::vector<std::string> args = {"/usr/bin/python3", script,           "--dir",   dir_.string(),
                                     "--answer",         answer,           "--calls", (dir_ / "calls").string()};
    for (const auto& d : devices) {
        args.push_back("--device");
        args.push_back(d);
    }
    // Both pipes are close-on-exec; dup2 in the child copies the script's ends onto its standard
    // input and output without that flag, so only those two survive execv.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // If execv returns, the child leaves with 127 at once, without running any of the parent's
    // cleanup.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The write end of the stdin pipe stays open for the script's whole life.
    stdin_ = in[1];
    pid_ = pid;
    // Its first line, once the service owns its name, is the bus address.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // rfind from position 0 tests only the prefix, and substr(8) cuts its eight characters off. A
    // read that ends at end of file, as when execv failed, leaves a line without that prefix.
    if (line.rfind("ADDRESS=", 0) != 0) {
        ADD_FAILURE() << "fake_udisks.py did not start: " << line;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", line.substr(8).c_str(), 1);
}

FakeUdisks::~FakeUdisks() {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (stdin_ >= 0) ::close(stdin_);  // its end: it stops its bus and leaves
    // Reaping waits until the script has left after seeing its stdin close.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

// Reads the file the script writes its requests into; a missing or empty file gives an empty list.
std::vector<std::string> FakeUdisks::calls() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "calls");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace mlr::app::testing
