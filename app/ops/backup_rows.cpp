/*
 * Builds the backup-scan payload text, one JSON row per entry, plus the backup's encrypted flag
 * and device name. Each row's name and folder come from splitting the entry's path, and its label
 * and category come from its extension. ExtensionFacts caches these per extension so the format
 * table is walked once for each distinct extension.
 */
#include "app/ops/backup_rows.hpp"

#include <unordered_map>

#include "app/categories.hpp"
#include "app/ops/payload_text.hpp"
#include "app/ops/unicode_case.hpp"
#include "core/format_spec.hpp"
#include "core/names.hpp"
#include "core/text_decode.hpp"

namespace mlr::app::ops {

namespace {

std::string file_label(const std::string& ext, const std::vector<FormatSpec>& table) {
    // An entry with no extension is labelled "Fichier"; an unknown one shows its extension
    // upper-cased.
    if (ext.empty()) return "Fichier";
    for (const FormatSpec& spec : table)
        if (ascii_iequal(spec.ext, ext)) return std::string(spec.label);
    return unicode_upper(ext);
}

}  // namespace

std::string backup_extension(const BackupEntry& entry) {
    // Example: "Media/DCIM/IMG_1.JPG" keeps "IMG_1.JPG", then "JPG", and returns "jpg"; a last
    // part with no dot is kept whole.
    std::string_view last = entry.relative_path;
    if (const std::size_t slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
    if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
    return unicode_lower(last);
}

std::string backup_entry_label(const BackupEntry& entry) {
    if (entry.relative_path.empty()) return entry.domain;
    return entry.domain + "/" + entry.relative_path;
}

namespace {

// The label and category of each extension met, worked out once: a backup
// of a million photos has a handful of extensions, and each lookup walks the
// format table.
class ExtensionFacts {
public:
    struct Facts {
        std::string label;
        CategoryPair category;
    };
    const Facts& of(const std::string& ext) {
        auto found = known_.find(ext);
        // The key is the lower-cased extension from backup_extension, so "JPG" and "jpg" share one
        // entry.
        if (found == known_.end())
            found = known_.emplace(ext, Facts{file_label(ext, table_), category_of_extension(ext)}).first;
        return found->second;
    }

private:
    std::vector<FormatSpec> table_ = format_table();
    std::unordered_map<std::string, Facts> known_;
};

void write_row(ArrayText& rows, std::uint64_t index, const BackupEntry& entry, ExtensionFacts& facts) {
    const std::string& rel = entry.relative_path;
    std::string_view name;
    std::string dir;
    // Example: domain "CameraRollDomain" and path "Media/DCIM/a.jpg" give name "a.jpg" and dir
    // "CameraRollDomain/Media/DCIM".
    if (const std::size_t slash = rel.rfind('/'); slash != std::string::npos) {
        name = std::string_view(rel).substr(slash + 1);
        dir = entry.domain + "/" + rel.substr(0, slash);
    } else if (!rel.empty()) {
        name = rel;
        dir = entry.domain;
    } else {
        // An entry with an empty path is named by its domain and gets an empty dir.
        name = entry.domain;
    }
    const std::string ext = backup_extension(entry);

    ObjectText row = rows.object();
    row.number("index", index)
        .text("name", name)
        .text("dir", dir)
        .number("size", entry.size)
        .text("size_human", human_size(entry.size))
        .boolean("is_dir", entry.is_dir)
        .text("ext", ext);
    if (entry.is_dir) {
        // Folders get fixed label and category values and skip the extension lookup.
        row.text("label", "Dossier").text("category", "dossier").text("category_label", "Dossier");
    } else {
        const ExtensionFacts::Facts& f = facts.of(ext);
        row.text("label", f.label).text("category", f.category.id).text("category_label", f.category.label);
    }
    row.close();
}

}  // namespace

std::string backup_done_payload(const BackupScan& scan) {
    ExtensionFacts facts;
    std::string text;
    // About 200 bytes a row: the text grows once or twice, not row by row.
    reserve_text(text, scan.files.size() * 200 + 256);
    ObjectText payload(text);
    ArrayText rows = payload.array("files");
    for (std::size_t i = 0; i < scan.files.size(); ++i) write_row(rows, i, scan.files[i], facts);
    // The rows array is closed before the payload's other fields are written after it.
    rows.close();
    payload.boolean("encrypted", scan.encrypted).text_or_null("device_name", scan.device_name).close();
    return text;
}

}  // namespace mlr::app::ops
