#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// Whether a file of a given row starts at a given offset, and how long it is.
#include <cstdint>
#include <optional>

#include "core/carver/hit.hpp"
#include "core/format_spec.hpp"
#include "core/read_at.hpp"

namespace mlr {

class ProbeScratch;

// The row's size bounds, validator, size finder, trailer and refiner, read
// through a probe context over [offset, offset + limit), where limit is the
// smaller of the bytes left on the medium and the row's maximum. Absent when
// the candidate is to be ignored. The hit's category is that of what the
// refiner named (a DOCX is a document, though the ZIP row found it).
// With `scratch`, the buffers and search results that the candidates of one
// scan share, one after the other; the answer is the same without it.
std::optional<Hit> decide_candidate(const FormatSpec& row, ReadAt& medium, std::uint64_t offset,
                                    ProbeScratch* scratch = nullptr);

}  // namespace mlr
