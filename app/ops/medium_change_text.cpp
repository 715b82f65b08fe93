/*
 * Builds the localized refusal for a medium that differs from the one analysed. medium_change_text
 * puts a single difference sentence inside the "medium_changed" text with the source.
 * difference_text picks that sentence from the MediumChange. The table, partition and volume
 * helpers describe each side of a difference, with their own wordings for an absent part, and
 * format sizes with human_size and offsets with hex_offset.
 */
#include "app/ops/medium_change_text.hpp"

#include "core/names.hpp"

namespace mlr::app::ops {

namespace {

// Three wordings: no table type, a type without an identifier, or both.
Text table_text(const MediumIdentity& id) {
    if (id.table_type.empty()) return say("medium_no_table");
    if (id.table_id.empty()) return say("medium_table_no_id", {{"type", id.table_type}});
    return say("medium_table", {{"type", id.table_type}, {"id", id.table_id}});
}

Text partition_text(const std::optional<PartitionMark>& p) {
    if (!p) return say("medium_no_partition");
    return say("medium_partition", {{"size", human_size(p->size)}, {"offset", hex_offset(p->start)}});
}

Text volume_text(const std::optional<VolumeMark>& v) {
    if (!v) return say("medium_no_volume");
    if (v->uuid.empty()) return say("medium_volume_no_serial", {{"type", v->type}, {"offset", hex_offset(v->offset)}});
    return say("medium_volume", {{"type", v->type}, {"serial", v->uuid}, {"offset", hex_offset(v->offset)}});
}

// A holder change is named by what the medium is now: a device gives "medium_other_device",
// anything else gives "medium_other_file". Content, none and any value not listed fall through to
// the content wording, so a text always results.
Text difference_text(const MediumIdentity& analysed, const MediumIdentity& now, const MediumDifference& d) {
    switch (d.change) {
        case MediumChange::holder:
            return say(now.holder == MediumHolder::device ? "medium_other_device" : "medium_other_file");
        case MediumChange::device: return say("medium_other_device");
        case MediumChange::file: return say("medium_other_file");
        // Sizes go out as exact decimal byte counts, not through human_size.
        case MediumChange::size:
            return say("medium_other_size",
                       {{"analysed", std::to_string(analysed.size)}, {"now", std::to_string(now.size)}});
        case MediumChange::sector_size:
            return say("medium_other_sector_size", {{"analysed", std::to_string(analysed.sector_size)},
                                                    {"now", std::to_string(now.sector_size)}});
        case MediumChange::partition_table:
            return say("medium_other_table", {{"analysed", table_text(analysed)}, {"now", table_text(now)}});
        case MediumChange::partitions:
            return say("medium_other_partitions", {{"analysed", partition_text(d.analysed_partition)},
                                                   {"now", partition_text(d.now_partition)}});
        case MediumChange::volumes:
            return say("medium_other_volume",
                       {{"analysed", volume_text(d.analysed_volume)}, {"now", volume_text(d.now_volume)}});
        case MediumChange::content:
        case MediumChange::none: break;
    }
    return say("medium_other_content");
}

}  // namespace

Text medium_change_text(const std::string& source, const MediumIdentity& analysed, const MediumIdentity& now,
                        const MediumDifference& difference) {
    return say("medium_changed", {{"source", source}, {"difference", difference_text(analysed, now, difference)}});
}

}  // namespace mlr::app::ops
