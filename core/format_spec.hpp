#pragma once
// The catalogue of file formats that the system recognises by content.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/probe.hpp"

namespace mlr {

enum class Category : std::uint8_t { Image, Video, Audio, Document, Archive, Database, Executable, System };
inline constexpr int kCategoryCount = 8;

// "image", "video", … : a category's name everywhere (JSON, folders of carved files).
std::string_view category_id(Category c);
// A category name chosen in the interface ("Images", "son", "base", …), or absent.
std::optional<Category> parse_category(std::string_view name);

// Format functions look at one candidate through its probe context, offset 0
// at the file's first byte. They never fail loudly: absent is "no".
using ValidateFn = bool (*)(ProbeCtx&);
using SizeFn = std::optional<std::uint64_t> (*)(ProbeCtx&);
using ExtFn = std::optional<std::string_view> (*)(ProbeCtx&);

// An extension that a row's refiner may give, naming files of another
// category than the row's: a WebP found by the RIFF row is an image.
struct RefinedCategory {
    std::string_view ext;
    Category category;
};

// What a file that a row found turned out to be.
struct FileKind {
    std::string_view ext;
    Category category;
};

struct FormatSpec {
    std::string_view key = {};
    std::string_view ext = {};    // default extension, no dot, lower case
    std::string_view label = {};  // French, shown to the user
    std::span<const std::uint8_t> magic = {};
    std::uint64_t magic_offset = 0;
    std::optional<std::span<const std::uint8_t>> footer = {};
    std::uint64_t footer_extra = 0;
    std::uint64_t min_size = 0;
    std::uint64_t max_size = 0;
    SizeFn size_fn = nullptr;
    ExtFn ext_fn = nullptr;
    ValidateFn validate_fn = nullptr;
    Category category = Category::Image;
    bool strict_size = false;
    bool carvable = false;
    // The refined extensions whose files belong to another category.
    std::span<const RefinedCategory> refined_categories = {};

    // The category of a file that this row found and named `ext`.
    Category category_of(std::string_view ext) const;
    // The refiner's extension (else the row's) and its category, for a file
    // this row matched at `ctx`: the deep scan and the folder sort file it alike.
    FileKind kind_of(ProbeCtx& ctx) const;
    // Whether a file this row finds may belong to `c`.
    bool may_yield(Category c) const;
};

// The 41 rows, longest signature first (stable), built afresh on each call.
std::vector<FormatSpec> format_table();

}  // namespace mlr
