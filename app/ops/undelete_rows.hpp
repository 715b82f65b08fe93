#pragma once
// What the page receives of an undelete: one row per deleted file, one text
// per volume, the volumes' warnings; and the folder that the by-type restore
// gives each file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/texts.hpp"
#include "core/fs/model.hpp"

namespace mlr::app::ops {

std::string_view health_id(Health h);
std::string_view health_label(Health h);
std::string_view origin_id(Origin o);
std::string_view origin_label(Origin o);

// The text after the last "." of a file name; empty when the name holds no
// "." or ends with one. ".bashrc" gives "bashrc".
std::string_view name_extension(std::string_view name);

// The folder of a file restored by type: its extension with ASCII letters
// lowered, made one safe name component, or "autre" when it has none.
std::string by_type_folder(std::string_view name);

// "FAT32 (29.7 Gio) — CLEF"; no dash part when the label is empty. Keyed:
// the label is the owner's, shown as it stands in every language.
Text volume_text(const VolumeScan& volume);

// The volume's warnings as shown: each under its key when its values are
// known, as the engine worded it otherwise.
std::vector<Text> volume_warnings(const VolumeScan& volume);

// {"files":[rows…],"volumes":[…],"volume_texts":[…],"warnings":[…],
// "cancelled":false}; the rows run over every volume's files, in order.
// "volumes" holds each volume's French, "volume_texts" the same texts with
// their keys and values ({"key","params","text"}).
std::string undelete_done_payload(const std::vector<VolumeScan>& volumes);

}  // namespace mlr::app::ops
