// Folder sorting's identification of one file whose content is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/sorter/sorter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Made once, never destroyed, so that the removal at exit can still use it.
    static const std::filesystem::path* file = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mlr-identify-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        auto* made = new std::filesystem::path(std::filesystem::path(tmpl) / "input");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(file->parent_path(), ec);
        });
        return made;
    }();
    std::ofstream(*file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const auto found = mlr::identify_file(*file);
    if (found && *found) {
        // The proposed name carries the detected extension.
        const auto& f = **found;
        if (f.ext.empty() || f.new_name.size() < f.ext.size() ||
            f.new_name.compare(f.new_name.size() - f.ext.size(), f.ext.size(), f.ext) != 0)
            __builtin_trap();
    }
    return 0;
}
