#include "app/ops/scan_rows.hpp"

#include <cstdio>

#include "app/categories.hpp"
#include "app/ops/payload_text.hpp"
#include "core/names.hpp"

namespace mlr::app::ops {

std::string offset_hex(std::uint64_t offset) {
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(offset));
    return std::string(buf, static_cast<std::size_t>(n));
}

Json scan_row(std::uint64_t index, const Hit& hit) {
    Json row = Json::object();
    row["index"] = index;
    row["offset"] = hit.offset;
    row["offset_hex"] = offset_hex(hit.offset);
    row["size"] = hit.size;
    row["size_human"] = human_size(hit.size);
    row["ext"] = hit.ext;
    row["label"] = hit.label;
    row["category"] = category_id(hit.category);
    row["category_label"] = category_label(hit.category);
    row["exact"] = hit.size_source == SizeSource::Header;
    return row;
}

std::string scan_done_payload(const std::vector<Hit>& hits, bool cancelled) {
    RowListText text("files");
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        text.add(scan_row(i, hits[i]));
        total += hits[i].size;
    }
    Json rest = Json::object();
    rest["total_bytes"] = total;
    rest["total_human"] = human_size(total);
    rest["cancelled"] = cancelled;
    return std::move(text).finish(rest);
}

}  // namespace mlr::app::ops
