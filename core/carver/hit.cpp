/*
 * Maps each way a hit's size was settled to its lowercase name.
 */
#include "core/carver/hit.hpp"

namespace mlr {

std::string_view size_source_name(SizeSource s) {
    switch (s) {
        case SizeSource::Header: return "header";
        case SizeSource::Footer: return "footer";
        case SizeSource::Capped: return "capped";
    }
    // Only a value outside the three enumerators gets here; it is named as capped.
    return "capped";
}

}  // namespace mlr
