#include "app/ops/backup_rows.hpp"

#include "app/categories.hpp"
#include "app/ops/payload_text.hpp"
#include "app/ops/unicode_case.hpp"
#include "core/format_spec.hpp"
#include "core/names.hpp"
#include "core/text_decode.hpp"

namespace mlr::app::ops {

namespace {

std::string file_label(const std::string& ext, const std::vector<FormatSpec>& table) {
    if (ext.empty()) return "Fichier";
    for (const FormatSpec& spec : table)
        if (ascii_iequal(spec.ext, ext)) return std::string(spec.label);
    return unicode_upper(ext);
}

}  // namespace

std::string backup_extension(const BackupEntry& entry) {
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

void write_row(ArrayText& rows, std::uint64_t index, const BackupEntry& entry, const std::vector<FormatSpec>& table) {
    const std::string& rel = entry.relative_path;
    std::string name;
    std::string dir;
    if (const std::size_t slash = rel.rfind('/'); slash != std::string::npos) {
        name = rel.substr(slash + 1);
        dir = entry.domain + "/" + rel.substr(0, slash);
    } else if (!rel.empty()) {
        name = rel;
        dir = entry.domain;
    } else {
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
        row.text("label", "Dossier").text("category", "dossier").text("category_label", "Dossier");
    } else {
        const CategoryPair category = category_of_extension(ext);
        row.text("label", file_label(ext, table)).text("category", category.id).text("category_label", category.label);
    }
    row.close();
}

}  // namespace

std::string backup_done_payload(const BackupScan& scan) {
    const std::vector<FormatSpec> table = format_table();
    std::string text;
    ObjectText payload(text);
    ArrayText rows = payload.array("files");
    for (std::size_t i = 0; i < scan.files.size(); ++i) write_row(rows, i, scan.files[i], table);
    rows.close();
    payload.boolean("encrypted", scan.encrypted).text_or_null("device_name", scan.device_name).close();
    return text;
}

}  // namespace mlr::app::ops
