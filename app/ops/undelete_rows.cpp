#include "app/ops/undelete_rows.hpp"

#include <map>

#include "app/categories.hpp"
#include "app/ops/payload_text.hpp"
#include "core/names.hpp"

namespace mlr::app::ops {

std::string_view health_id(Health h) {
    switch (h) {
        case Health::Good: return "good";
        case Health::Overwritten: return "overwritten";
        case Health::Unknown: break;
    }
    return "unknown";
}

std::string_view health_label(Health h) {
    switch (h) {
        case Health::Good: return "bon";
        case Health::Overwritten: return "écrasé en partie";
        case Health::Unknown: break;
    }
    return "incertain";
}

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

std::string_view name_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return name.substr(dot + 1);
}

std::string by_type_folder(std::string_view name) {
    std::string folder(name_extension(name));
    if (folder.empty()) return "autre";
    for (char& c : folder)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folder;
}

namespace {

Json make_row(std::uint64_t index, const DeletedFile& file, FsKind fs, const CategoryPair& category) {
    Json row = Json::object();
    row["index"] = index;
    row["name"] = file.name;
    row["dir"] = file.dir;
    row["size"] = file.size;
    row["size_human"] = human_size(file.size);
    row["modified"] = file.modified ? Json(*file.modified) : Json();
    row["health"] = health_id(file.health);
    row["health_label"] = health_label(file.health);
    row["fs"] = fs_kind_name(fs);
    row["origin"] = origin_id(file.origin);
    row["origin_label"] = origin_label(file.origin);
    row["category"] = category.id;
    row["category_label"] = category.label;
    return row;
}

// A large volume holds few distinct extensions: each one's category is looked
// up once per payload instead of once per file.
class CategoryCache {
public:
    const CategoryPair& of(std::string_view ext) {
        auto it = cache_.find(ext);
        if (it == cache_.end()) it = cache_.emplace(std::string(ext), category_of_extension(ext)).first;
        return it->second;
    }

private:
    std::map<std::string, CategoryPair, std::less<>> cache_;
};

}  // namespace

Json undelete_row(std::uint64_t index, const DeletedFile& file, FsKind fs) {
    return make_row(index, file, fs, category_of_extension(name_extension(file.name)));
}

std::string volume_text(const VolumeScan& volume) {
    std::string text = std::string(fs_kind_name(volume.fs)) + " (" + human_size(volume.size) + ")";
    if (!volume.label.empty()) text += " — " + volume.label;
    return text;
}

std::string undelete_done_payload(const std::vector<VolumeScan>& volumes) {
    RowListText text("files");
    Json volume_texts = Json::array();
    Json warnings = Json::array();
    std::uint64_t index = 0;
    CategoryCache categories;
    for (const VolumeScan& volume : volumes) {
        volume_texts.push_back(volume_text(volume));
        for (const std::string& w : volume.warnings) warnings.push_back(w);
        for (const DeletedFile& file : volume.files)
            text.add(make_row(index++, file, volume.fs, categories.of(name_extension(file.name))));
    }
    Json rest = Json::object();
    rest["volumes"] = std::move(volume_texts);
    rest["warnings"] = std::move(warnings);
    rest["cancelled"] = false;
    return std::move(text).finish(rest);
}

}  // namespace mlr::app::ops
