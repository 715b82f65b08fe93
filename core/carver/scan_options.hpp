#pragma once
// What one deep scan looks for, and where.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/format_spec.hpp"

namespace mlr {

struct ScanOptions {
    std::optional<std::uint64_t> end;  // absent: the medium's size; cut to it
    std::set<Category> categories;     // empty: every category
    std::set<std::string> formats;     // row keys; empty: every format
    std::uint64_t start = 0;
    std::uint64_t alignment = 0;    // 0 or 1: any offset; else offsets that are multiples of it
    std::uint64_t max_results = 0;  // 0: no limit
    std::uint64_t chunk_size = 8 * 1024 * 1024;  // raised to 64 KiB when below
    bool skip_nested = false;
};

}  // namespace mlr
