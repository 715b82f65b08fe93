#pragma once
// A large event payload cut into lines that the page parses one at a time,
// each in a turn of its own: the payload with its largest list emptied, the
// key of that list as a JSON string, then the list's elements in runs of
// about `piece_bytes`, each run a JSON list. Compact JSON holds no raw line
// feed, so a line feed ends each line. A payload that is not an object
// holding a list is one line.
#include <cstddef>
#include <string>

namespace mlr::shell {

std::string payload_in_pieces(const std::string& payload, std::size_t piece_bytes);

}  // namespace mlr::shell
