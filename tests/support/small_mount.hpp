#pragma once
// A real, tiny file system for a destination that fills up or turns
// read-only: a tmpfs of `bytes` mounted on a fresh folder, unmounted at the
// end. Needs root; where the machine refuses, path() is empty and why() says
// why (a test fails under CI=true, which installs what it needs, and skips
// elsewhere).
#include <cstdint>
#include <filesystem>
#include <string>

namespace mlr::test {

class SmallMount {
public:
    explicit SmallMount(std::uint64_t bytes);
    ~SmallMount();
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::string& why() const { return why_; }
    // Remounts it read-only: every later write is refused with EROFS.
    bool make_read_only();

private:
    std::filesystem::path path_;
    std::string folder_;
    std::string why_;
};

}  // namespace mlr::test

// Skips, or fails under CI, when `mount` could not be made.
#define MLR_NEED_MOUNT(mount)                                                   \
    do {                                                                        \
        if ((mount).path().empty()) {                                           \
            if (std::getenv("CI")) FAIL() << "no small file system: " << (mount).why(); \
            GTEST_SKIP() << (mount).why();                                      \
        }                                                                       \
    } while (0)
