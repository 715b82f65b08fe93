/*
 * Creates a unique folder under the system temporary directory with mkdtemp, aborting the process
 * if that fails. On destruction the folder is deleted with everything in it.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <system_error>

namespace mlr::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mlr-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors go into ec instead of being thrown, since this runs in a destructor, and they stop
    // the walk.
    std::error_code ec;
    // Tests may leave read-only files behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // Runs after owner read, write and execute rights have been added, so read-only folders can be
    // entered and emptied.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view bytes) const {
    const auto p = path_ / name;
    // This overload throws if the parent folders cannot be made.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
}

}  // namespace mlr::test
