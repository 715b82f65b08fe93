#include "app/ops/scan_rows.hpp"

#include "app/ops/kind_fields.hpp"
#include "core/names.hpp"

namespace mlr::app::ops {

std::string scan_done_payload(const std::vector<Hit>& hits, bool cancelled) {
    // A row's keys, numbers and fixed texts take less than 288 bytes; its
    // format's extension and label come on top, and need no escaping. With
    // the room taken once, the text of a million rows is never copied while
    // it grows (room not written to costs no memory).
    std::size_t room = 128;
    for (const Hit& hit : hits) room += 288 + hit.ext.size() + hit.label.size();
    std::string text;
    reserve_text(text, room);
    ObjectText payload(text);
    ArrayText rows = payload.array("files");
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const Hit& hit = hits[i];
        ObjectText row = rows.object();
        row.number("index", i)
            .number("offset", hit.offset)
            .text("offset_hex", hex_offset(hit.offset))
            .number("size", hit.size)
            .text("size_human", human_size(hit.size));
        kind_fields(row, hit.ext, hit.label, hit.category).boolean("exact", hit.size_source == SizeSource::Header).close();
        total += hit.size;
    }
    rows.close();
    payload.number("total_bytes", total).text("total_human", human_size(total)).boolean("cancelled", cancelled).close();
    return text;
}

}  // namespace mlr::app::ops
