/*
 * Groups the failed items by reason, counting each item and keeping up to kMissedExamples names
 * per reason, then renders one closing line per reason.
 */
#include "app/ops/missed_items.hpp"

namespace mlr::app::ops {

// Reasons match only when both key and French text are equal. The linear search keeps the order of
// first appearance: 7 items under one reason give a count of 7 and 5 names.
void MissedItems::add(std::string_view name, Text reason) {
    Reason* found = nullptr;
    for (Reason& r : reasons_)
        if (r.reason.key == reason.key && r.reason.french == reason.french) found = &r;
    if (found == nullptr) found = &reasons_.emplace_back(Reason{std::move(reason), 0, {}});
    ++found->count;
    if (found->names.size() < kMissedExamples) found->names.emplace_back(name);
}

std::vector<ClosingLine> MissedItems::lines(LogLevel level) const {
    std::vector<ClosingLine> out;
    for (const Reason& r : reasons_) {
        std::string names;
        for (const std::string& n : r.names) names += (names.empty() ? "" : ", ") + n;
        // The items not named: 7 failures with 5 names gives 2 and the more_key wording; 0 uses
        // line_key without {more}.
        const std::uint64_t more = r.count - r.names.size();
        std::vector<std::pair<std::string_view, Text>> params{
            {"count", std::to_string(r.count)}, {"reason", r.reason}, {"names", names}};
        if (more != 0) params.emplace_back("more", std::to_string(more));
        out.push_back({level, say(more != 0 ? more_key_ : line_key_, params)});
    }
    return out;
}

}  // namespace mlr::app::ops
