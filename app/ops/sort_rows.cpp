#include "app/ops/sort_rows.hpp"

#include "app/ops/kind_fields.hpp"
#include "core/names.hpp"

namespace mlr::app::ops {

std::string sort_done_payload(const SortReport& report, bool cancelled) {
    // A row's keys and fixed texts take less than 224 bytes; its names come
    // on top (escaped names may still grow the text).
    std::size_t room = 96;
    for (const SortedFile& file : report.files)
        room += 224 + file.rel.size() + file.new_name.size() + file.ext.size() + file.label.size();
    std::string text;
    reserve_text(text, room);
    ObjectText payload(text);
    ArrayText rows = payload.array("files");
    for (std::size_t i = 0; i < report.files.size(); ++i) {
        const SortedFile& file = report.files[i];
        ObjectText row = rows.object();
        row.number("index", i)
            .text("rel", file.rel)
            .text("new_name", file.new_name)
            .text("size_human", human_size(file.size));
        kind_fields(row, file.ext, file.label, file.category).close();
    }
    rows.close();
    payload.number("unknown", report.unknown).number("errors", report.errors).boolean("cancelled", cancelled).close();
    return text;
}

}  // namespace mlr::app::ops
