#pragma once
// The items a recovery could not write, summed by reason: one log line per
// reason with its count and the first few names, however many items failed
// (a backup missing a million blobs gives a line, not a million).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/operation.hpp"
#include "app/texts.hpp"

namespace mlr::app::ops {

inline constexpr std::size_t kMissedExamples = 5;

class MissedItems {
public:
    // `line_key` takes {count}, {reason} and {names}; `more_key` also {more},
    // the count of the items not named.
    MissedItems(std::string_view line_key, std::string_view more_key) : line_key_(line_key), more_key_(more_key) {}

    void add(std::string_view name, Text reason);
    // One line per reason, in the order the reasons first came.
    std::vector<ClosingLine> lines(LogLevel level) const;

private:
    struct Reason {
        Text reason;
        std::uint64_t count = 0;
        std::vector<std::string> names;  // the first kMissedExamples
    };
    std::string_view line_key_;
    std::string_view more_key_;
    std::vector<Reason> reasons_;
};

}  // namespace mlr::app::ops
