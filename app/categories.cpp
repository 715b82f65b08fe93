/*
 * Maps categories to their French labels and file extensions to category id and label pairs.
 * category_of_extension lowers the extension with an ASCII-only lowercase, tries the format table
 * case-insensitively, then kExtraExtensions, and falls back to the "autre" pair. pair_of and
 * category_label scan kCategoryTable linearly and fall back to the same "Autres" label for a
 * category with no row.
 */
#include "app/categories.hpp"

#include <algorithm>

namespace mlr::app {

std::string_view category_label(Category c) {
    for (const auto& row : kCategoryTable)
        if (row.category == c) return row.label;
    return kOtherLabel;
}

namespace {

struct ExtraExtension {
    std::string_view ext;
    Category category;
};

// Extensions that no format row carries but that users expect in a category.
constexpr std::array<ExtraExtension, 29> kExtraExtensions{{
    {"cr3", Category::Image},     {"jpeg", Category::Image},    {"webp", Category::Image},
    {"avif", Category::Image},    {"heif", Category::Image},    {"mov", Category::Video},
    {"m4v", Category::Video},     {"3gp", Category::Video},     {"webm", Category::Video},
    {"wav", Category::Audio},     {"m4a", Category::Audio},     {"aac", Category::Audio},
    {"wma", Category::Audio},     {"md", Category::Document},   {"txt", Category::Document},
    {"csv", Category::Document},  {"log", Category::Document},  {"htm", Category::Document},
    {"odt", Category::Document},  {"ods", Category::Document},  {"odp", Category::Document},
    {"json", Category::Document}, {"html", Category::Document}, {"docx", Category::Document},
    {"xlsx", Category::Document}, {"pptx", Category::Document}, {"epub", Category::Document},
    {"apk", Category::Archive},   {"jar", Category::Archive},
}};

// Only A to Z change; the bytes of a UTF-8 letter such as "É" pass through, so non-ASCII letters
// are never case-folded.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
    // Sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

CategoryPair pair_of(Category c) {
    for (const auto& row : kCategoryTable)
        if (row.category == c) return {std::string(row.id), std::string(row.label)};
    return {std::string(kOtherId), std::string(kOtherLabel)};
}

}  // namespace

CategoryPair category_of_extension(std::string_view ext) {
    std::string lowered(ext);
    // Lowered once so that the extra list can compare exactly: "JPEG" becomes "jpeg" and, when no
    // format row has it, matches the Image entry.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    // An empty extension skips both lists, so a format row with an empty ext never matches.
    if (!lowered.empty()) {
        // Table order decides: the first matching row wins even when a later row names another
        // category.
        for (const FormatSpec& row : format_table())
            if (ascii_iequal(row.ext, lowered)) return pair_of(row.category);
        for (const auto& extra : kExtraExtensions)
            if (extra.ext == lowered) return pair_of(extra.category);
    }
    return {std::string(kOtherId), std::string(kOtherLabel)};
}

}  // namespace mlr::app
