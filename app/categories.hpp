#pragma once
// The application's category table (ids and French labels shown to the user)
// and the category of a file extension.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/format_spec.hpp"

namespace mlr::app {

struct CategoryRow {
    Category category;
    std::string_view id;
    std::string_view label;
};

inline constexpr std::array<CategoryRow, kCategoryCount> kCategoryTable{{
    {Category::Image, "image", "Images"},
    {Category::Video, "video", "Vidéos"},
    {Category::Audio, "audio", "Audio"},
    {Category::Document, "document", "Documents"},
    {Category::Archive, "archive", "Archives"},
    {Category::Database, "database", "Bases de données"},
    {Category::Executable, "executable", "Exécutables"},
    {Category::System, "system", "Système"},
}};

inline constexpr std::string_view kOtherId = "autre";
inline constexpr std::string_view kOtherLabel = "Autres";

std::string_view category_label(Category c);

struct CategoryPair {
    std::string id;
    std::string label;
    bool operator==(const CategoryPair&) const = default;
};

// The first format-table row with that extension (ASCII case ignored)
// decides; then a fixed list of common extensions; else ("autre", "Autres").
CategoryPair category_of_extension(std::string_view ext);

}  // namespace mlr::app
