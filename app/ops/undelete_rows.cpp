/*
 * Turns an undelete analysis into what the page shows. It gives stable ids and French labels for
 * health and origin, and folder names by extension for a by-type restore. It also builds volume
 * descriptions and warning texts, and the "undelete-done" payload. That payload numbers the rows
 * of all volumes in one run, in volume order, matching the order in which undelete_worker joins
 * the volumes' files.
 */
#include "app/ops/undelete_rows.hpp"

#include <map>

#include "app/categories.hpp"
#include "app/fail_text.hpp"
#include "app/ops/payload_text.hpp"
#include "core/fs/volume_warning.hpp"
#include "core/names.hpp"
#include "core/text_decode.hpp"

namespace mlr::app::ops {

// Unknown, or any value not listed, ends in "unknown" after the switch.
std::string_view health_id(Health h) {
    switch (h) {
        case Health::Good: return "good";
        case Health::Overwritten: return "overwritten";
        case Health::FullyOverwritten: return "fully_overwritten";
        case Health::Encrypted: return "encrypted";
        case Health::Incomplete: return "incomplete";
        case Health::Unknown: break;
    }
    return "unknown";
}

// Unknown, or any value not listed, is shown as "incertain".
std::string_view health_label(Health h) {
    switch (h) {
        case Health::Good: return "bon";
        case Health::Overwritten: return "écrasé en partie";
        case Health::FullyOverwritten: return "écrasé";
        case Health::Encrypted: return "chiffré (EFS)";
        case Health::Incomplete: return "incomplet";
        case Health::Unknown: break;
    }
    return "incertain";
}

// Emptied and any unlisted value give "emptied".
std::string_view origin_id(Origin o) {
    switch (o) {
        case Origin::Deleted: return "deleted";
        case Origin::Recycle: return "recycle";
        case Origin::Emptied: break;
    }
    return "emptied";
}

std::string_view origin_label(Origin o) {
    switch (o) {
        case Origin::Deleted: return "supprimé";
        case Origin::Recycle: return "corbeille";
        case Origin::Emptied: break;
    }
    return "corbeille vidée";
}

// Text after the last dot: "a.tar.gz" gives "gz", ".bashrc" gives "bashrc", while "notes" and "x."
// give an empty view.
std::string_view name_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return name.substr(dot + 1);
}

// "Photo.JPG" goes to folder "jpg"; a name with no extension, or only spaces after its dot, goes
// to "autre".
std::string by_type_folder(std::string_view name) {
    const std::string folder = ascii_lowered(name_extension(name));
    if (folder.find_first_not_of(' ') == std::string::npos) return "autre";
    // One safe component whatever the name holds: "../../etc/x" has "/etc/x"
    // after its last ".", which must not become folders under the destination.
    return sanitize_component(folder);
}

namespace {

// A row's keys, numbers and fixed texts take less than this; its names come on top.
constexpr std::size_t kRowRoom = 320;

// The index is the row's place across all volumes, and fs comes from the volume that holds the
// file.
void write_row(ArrayText& rows, std::uint64_t index, const DeletedFile& file, FsKind fs,
               const CategoryPair& category) {
    rows.object()
        .number("index", index)
        .text("name", file.name)
        .text("dir", file.dir)
        .number("size", file.size)
        .text("size_human", human_size(file.size))
        .text_or_null("modified", file.modified)
        .text("health", health_id(file.health))
        .text("health_label", health_label(file.health))
        .text("fs", fs_kind_name(fs))
        .text("origin", origin_id(file.origin))
        .text("origin_label", origin_label(file.origin))
        .text("category", category.id)
        .text("category_label", category.label)
        .close();
}

// A large volume holds few distinct extensions: each one's category is looked
// up once per payload instead of once per file.
class CategoryCache {
public:
    // With std::less<> the lookup takes the string_view as it is; a std::string is built only when
    // an extension is first seen.
    const CategoryPair& of(std::string_view ext) {
        auto it = cache_.find(ext);
        if (it == cache_.end()) it = cache_.emplace(std::string(ext), category_of_extension(ext)).first;
        return it->second;
    }

private:
    std::map<std::string, CategoryPair, std::less<>> cache_;
};

}  // namespace

// A volume without a label is described by file system and size alone.
Text volume_text(const VolumeScan& volume) {
    const std::string fs(fs_kind_name(volume.fs));
    if (volume.label.empty()) return say("volume", {{"fs", fs}, {"size", human_size(volume.size)}});
    return say("volume_labelled", {{"fs", fs}, {"size", human_size(volume.size)}, {"label", volume.label}});
}

namespace {

// For Unreadable, the error's own text is used when its message equals the stored reason;
// otherwise the reason is shown as it is. A kind not listed falls back to volume_warning_text.
Text keyed_warning(const VolumeWarning& w) {
    switch (w.kind) {
        case VolumeWarningKind::AllocationBitmapMissing: return say("warning_no_allocation_bitmap");
        case VolumeWarningKind::ClusterBitmapUnreadable: return say("warning_cluster_bitmap");
        case VolumeWarningKind::BitLocker: return say("warning_bitlocker", {{"size", human_size(w.size)}});
        case VolumeWarningKind::Unrecognised:
            return say("warning_unrecognised", {{"size", human_size(w.size)}, {"offset", hex_offset(w.offset)}});
        case VolumeWarningKind::Unreadable:
            return say("warning_volume_unreadable",
                       {{"offset", hex_offset(w.offset)},
                        {"reason", w.cause.message == w.reason ? fail_text(w.cause) : Text(w.reason)}});
        case VolumeWarningKind::MftRecordsUnreadable:
            return say("warning_mft_records_unreadable", {{"count", std::to_string(w.count)}});
        case VolumeWarningKind::MftUnmapped: return say("warning_mft_unmapped");
        case VolumeWarningKind::FoldersUnreadable:
            return say("warning_folders_unreadable", {{"count", std::to_string(w.count)}});
    }
    return volume_warning_text(w);
}

}  // namespace

// Keyed texts are used only when there is one fact per warning string. With 3 warnings and 2
// facts, all 3 are shown as raw strings, so texts and facts never pair up wrongly.
std::vector<Text> volume_warnings(const VolumeScan& volume) {
    std::vector<Text> shown;
    const bool keyed = volume.warning_facts.size() == volume.warnings.size();
    for (std::size_t i = 0; i < volume.warnings.size(); ++i)
        shown.push_back(keyed ? keyed_warning(volume.warning_facts[i]) : Text(volume.warnings[i]));
    return shown;
}

std::string undelete_done_payload(const std::vector<VolumeScan>& volumes) {
    // Room for every row up front: growing a text of tens of megabytes by
    // doubling would copy it again and again. Escaped names may still grow it.
    std::size_t room = 64;
    for (const VolumeScan& volume : volumes) {
        // A label appears twice, in the French text and in the keyed JSON.
        room += 160 + 2 * volume.label.size();
        // Each warning adds its quotes and a comma.
        for (const std::string& w : volume.warnings) room += w.size() + 3;
        for (const DeletedFile& file : volume.files) room += kRowRoom + file.name.size() + file.dir.size();
    }
    std::string text;
    reserve_text(text, room);
    ObjectText payload(text);
    ArrayText rows = payload.array("files");
    std::uint64_t index = 0;
    CategoryCache categories;
    for (const VolumeScan& volume : volumes)
        for (const DeletedFile& file : volume.files)
            write_row(rows, index++, file, volume.fs, categories.of(name_extension(file.name)));
    rows.close();
    std::vector<Text> shown;
    for (const VolumeScan& volume : volumes) shown.push_back(volume_text(volume));
    ArrayText texts = payload.array("volumes");
    // Both arrays come from the same texts in the same order, so entry i of each describes volume
    // i.
    for (const Text& volume : shown) texts.text(volume.french);
    texts.close();
    ArrayText keyed = payload.array("volume_texts");
    for (const Text& volume : shown) keyed.json(volume.key_json());
    keyed.close();
    ArrayText warnings = payload.array("warnings");
    // The page gets the raw warning strings here, not the keyed texts of volume_warnings.
    for (const VolumeScan& volume : volumes)
        for (const std::string& w : volume.warnings) warnings.text(w);
    warnings.close();
    // The undelete analysis gives no stopped state here, so the payload always reports cancelled
    // as false.
    payload.boolean("cancelled", false).close();
    return text;
}

}  // namespace mlr::app::ops
