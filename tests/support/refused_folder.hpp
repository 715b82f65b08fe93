#pragma once
// A folder inside a destination that refuses every new file, as a folder of
// another owner refuses a user, made so that it refuses root too: kept
// immutable (EPERM), or a read-only bind mount of itself (EROFS). Undone at
// the end, before the folder around it is removed. Where the machine cannot
// (no root, a file system without the flag), why() says why.
#include <filesystem>
#include <string>

namespace mlr::test {

enum class Refusal { immutable, read_only_mount };

class RefusedFolder {
public:
    RefusedFolder(std::filesystem::path path, Refusal how);
    ~RefusedFolder();
    RefusedFolder(const RefusedFolder&) = delete;
    RefusedFolder& operator=(const RefusedFolder&) = delete;

    bool made() const { return why_.empty(); }
    const std::string& why() const { return why_; }

private:
    std::filesystem::path path_;
    Refusal how_;
    bool done_ = false;
    std::string why_;
};

}  // namespace mlr::test
