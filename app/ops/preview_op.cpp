// The preview command: one stored row shown as an image before anything is
// written. The row is read from the source of its own analysis, never from
// the medium of a later analysis of another kind.
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/fail_text.hpp"
#include "app/open_error.hpp"
#include "app/ops/backup_rows.hpp"
#include "app/ops/file_head.hpp"
#include "app/ops/medium_change_text.hpp"
#include "app/ops/operations.hpp"
#include "app/ops/preview_image.hpp"
#include "app/ops/undelete_rows.hpp"
#include "core/backup/ios.hpp"
#include "core/fs/restore.hpp"
#include "core/medium_identity.hpp"

namespace mlr::app::ops {

namespace {

// The failure for an index past the stored list, naming the index and the list's size.
Text missing_row(std::uint64_t index, std::size_t count) {
    return say("row_missing", {{"index", std::to_string(index)}, {"count", std::to_string(count)}});
}

// One row copied out of a stored list with the source it was read from.
template <class Row>
struct RowCopy {
    std::string source;
    std::optional<Row> row;
    std::size_t count = 0;
    MediumIdentity medium{};
};

// Copies the source, the row count, the analysed identity and the row (when the index is in range)
// in one with() call. The medium is read only after it returns, from this copy.
template <class Row>
RowCopy<Row> copy_row(const Locked<Analysis<Row>>& list, std::uint64_t index) {
    return list.with([&](const Analysis<Row>& a) {
        RowCopy<Row> copy{a.source, std::nullopt, a.rows.size(), a.medium};
        if (index < a.rows.size()) copy.row = a.rows[index];
        return copy;
    });
}

// Every successful preview answers a data URL string; a null answer means the row has no image to
// show.
Outcome image(std::string_view mime, const std::vector<std::uint8_t>& bytes) {
    return Outcome::of(data_url(mime, bytes));
}

Outcome undelete_preview(App& app, std::uint64_t index) {
    const auto copy = copy_row(app.state.undelete_results, index);
    if (!copy.row) return Outcome::fail(missing_row(index, copy.count));
    std::string_view ext = name_extension(copy.row->name);
    if (ext.empty()) ext = copy.row->name;  // a name without "." is its own extension here
    const auto mime = image_mime(ext);
    if (!mime) return Outcome::null();
    auto source = app.sources().open(copy.source);
    if (!source) return Outcome::fail(open_error(copy.source, source.error()));
    // The source is compared with the identity recorded at analysis before anything is read, and
    // any difference refuses the preview with the same text a recovery gives.
    const MediumIdentity now = identify_medium(**source, false);
    if (const MediumDifference d = compare_media(copy.medium, now); d.change != MediumChange::none)
        return Outcome::fail(medium_change_text(copy.source, copy.medium, now, d));
    auto bytes = read_file_data(**source, *copy.row, kPreviewCap);
    if (!bytes) return Outcome::fail(fail_text(bytes.error()));
    return image(*mime, *bytes);
}

Outcome backup_preview(App& app, std::uint64_t index) {
    // The backup list is copied into a tuple under its lock, because its encrypted flag has no
    // place in RowCopy.
    const auto [root, entry, count, encrypted] = app.state.backup_files.with([&](const BackupAnalysis& a) {
        std::optional<BackupEntry> e;
        if (index < a.rows.size()) e = a.rows[index];
        return std::tuple{a.source, e, a.rows.size(), a.encrypted};
    });
    // An encrypted backup answers null before the index is checked, so even an index out of range
    // on it answers null rather than failing.
    if (encrypted) return Outcome::null();
    if (!entry) return Outcome::fail(missing_row(index, count));
    if (entry->is_dir) return Outcome::null();
    const auto mime = image_mime(backup_extension(*entry));
    if (!mime) return Outcome::null();
    // blob_path gives none for an entry it cannot map to a file, and that is reported as an
    // invalid id.
    const auto blob = blob_path(root, *entry);
    if (!blob) return Outcome::fail(say("file_id_invalid", {{"id", entry->file_id}}));
    auto bytes = read_file_head(*blob, kPreviewCap);
    if (!bytes) return Outcome::fail(fail_text(bytes.error()));
    return image(*mime, *bytes);
}

// Sort rows name a file on disk, so the preview reads that file's head directly, with no medium
// check.
Outcome sort_preview(App& app, std::uint64_t index) {
    const auto copy = copy_row(app.state.sort_results, index);
    if (!copy.row) return Outcome::fail(missing_row(index, copy.count));
    const auto mime = image_mime(copy.row->ext);
    if (!mime) return Outcome::null();
    auto bytes = read_file_head(copy.row->path, kPreviewCap);
    if (!bytes) return Outcome::fail(fail_text(bytes.error()));
    return image(*mime, *bytes);
}

Outcome scan_preview(App& app, std::uint64_t index) {
    const auto copy = copy_row(app.state.scan_results, index);
    if (!copy.row) return Outcome::fail(missing_row(index, copy.count));
    const auto mime = image_mime(copy.row->ext);
    if (!mime) return Outcome::null();
    auto source = app.sources().open(copy.source);
    if (!source) return Outcome::fail(open_error(copy.source, source.error()));
    const MediumIdentity now = identify_medium(**source, false);
    if (const MediumDifference d = compare_media(copy.medium, now); d.change != MediumChange::none)
        return Outcome::fail(medium_change_text(copy.source, copy.medium, now, d));
    // The buffer is the smaller of the row's size and kPreviewCap, e.g. a 20 MiB row reads 8 MiB
    // from its offset. It is then trimmed to the count read_at returned, never grown past its
    // size.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(copy.row->size, kPreviewCap)));
    auto got = (*source)->read_at(copy.row->offset, bytes);
    if (!got) return Outcome::fail(fail_text(got.error()));
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(*got, bytes.size())));
    return image(*mime, bytes);
}

// Any mode other than undelete, backup or sort, an empty one included, previews a scan row.
Outcome preview(App& app, const Args& args) {
    const std::uint64_t index = args.unsigned_int("index");
    const std::string& mode = args.text("mode");
    if (mode == "undelete") return undelete_preview(app, index);
    if (mode == "backup") return backup_preview(app, index);
    if (mode == "sort") return sort_preview(app, index);
    return scan_preview(app, index);
}

}  // namespace

void register_preview_command(CommandTable& table) {
    table.add(CommandSpec::preview_task("preview", {{"index", ArgType::unsigned_int}, {"mode", ArgType::text}}, preview));
}

}  // namespace mlr::app::ops
