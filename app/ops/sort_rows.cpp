#include "app/ops/sort_rows.hpp"

#include "app/categories.hpp"
#include "app/ops/payload_text.hpp"
#include "core/names.hpp"

namespace mlr::app::ops {

Json sort_row(std::uint64_t index, const SortedFile& file) {
    Json row = Json::object();
    row["index"] = index;
    row["rel"] = file.rel;
    row["new_name"] = file.new_name;
    row["size_human"] = human_size(file.size);
    row["ext"] = file.ext;
    row["label"] = file.label;
    row["category"] = category_id(file.category);
    row["category_label"] = category_label(file.category);
    return row;
}

std::string sort_done_payload(const SortReport& report) {
    RowListText text("files");
    for (std::size_t i = 0; i < report.files.size(); ++i) text.add(sort_row(i, report.files[i]));
    Json rest = Json::object();
    rest["unknown"] = report.unknown;
    rest["errors"] = report.errors;
    return std::move(text).finish(rest);
}

}  // namespace mlr::app::ops
