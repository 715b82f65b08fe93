#include "app/destination.hpp"

#include <algorithm>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <vector>

#include "app/trim.hpp"
#include "core/result.hpp"

namespace mlr::app {

namespace fs = std::filesystem;

namespace {

// Absolute and normalised, links resolved as far as the path exists, so a
// folder not yet created inside the source is still seen inside it.
fs::path normalised(const std::string& text) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(text, ec), ec);
    if (ec) p = fs::absolute(text, ec).lexically_normal();
    return p;
}

bool lies_within(const fs::path& inner, const fs::path& outer) {
    std::vector<fs::path> a, b;
    for (const auto& c : inner)
        if (!c.empty()) a.push_back(c);
    for (const auto& c : outer)
        if (!c.empty()) b.push_back(c);
    return b.size() <= a.size() && std::equal(b.begin(), b.end(), a.begin());
}

std::optional<dev_t> device_holding(fs::path p) {
    // The nearest folder that exists holds whatever will be created below it.
    for (int depth = 0; depth < 4096; ++depth) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) return st.st_dev;
        if (!p.has_relative_path()) return std::nullopt;
        p = p.parent_path();
    }
    return std::nullopt;
}

void collect_disks(const fs::path& node, int depth, std::set<std::string>& out) {
    std::error_code ec;
    if (depth > 8) return;
    const fs::path slaves = node / "slaves";
    bool mapped = false;
    for (const auto& entry : fs::directory_iterator(slaves, ec)) {
        mapped = true;
        collect_disks(fs::canonical(entry.path(), ec), depth + 1, out);
    }
    if (mapped) return;
    if (fs::exists(node / "partition", ec)) out.insert(node.parent_path().filename().string());
    else out.insert(node.filename().string());
}

std::string refusal_text(const std::string& source) {
    return "La destination se trouve sur le support analysé (" + source +
           "). Choisissez un autre disque, sinon vous écraserez les données à récupérer.";
}

}  // namespace

std::set<std::string> disks_under(dev_t dev, const fs::path& sys_root) {
    std::set<std::string> out;
    std::error_code ec;
    const fs::path link = sys_root / "dev/block" / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
    const fs::path node = fs::canonical(link, ec);
    if (!ec) collect_disks(node, 0, out);
    return out;
}

std::optional<std::string> check_destination(const std::string& source, const std::string& destination) {
    if (trim_blank(destination).empty()) return "Choisissez un dossier de destination.";
    const fs::path d = normalised(destination);
    if (!source.empty() && lies_within(d, normalised(source))) return refusal_text(source);

    // Writing onto the disk being recovered destroys what the user wants back.
    struct stat src {};
    if (!source.empty() && ::stat(source.c_str(), &src) == 0 && S_ISBLK(src.st_mode)) {
        if (const auto dest_dev = device_holding(d)) {
            if (*dest_dev == src.st_rdev) return refusal_text(source);
            const auto source_disks = disks_under(src.st_rdev);
            for (const auto& disk : disks_under(*dest_dev))
                if (source_disks.count(disk)) return refusal_text(source);
        }
    }

    std::error_code ec;
    fs::create_directories(destination, ec);
    if (!ec && !fs::is_directory(destination, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return "Destination inutilisable : " + system_error_text(ec.value());
    return std::nullopt;
}

}  // namespace mlr::app
