#pragma once
// A page loaded anew after its display process ended (a crash, the
// out-of-memory killer) knows nothing of what the program holds: it is sent
// the completion event of the latest analysis again, exactly as it first went
// out, then "display-restarted" with the text that says so, whether an
// operation still runs (its progress reaches the new page as it goes) and,
// for an analysis, its method.
#include <string>

#include "app/json.hpp"
#include "app/state.hpp"

namespace mlr::app {

class App;

void show_again(App& app);

// {"text": the French that says the display restarted, "busy": …, "method":
// the method of the analysis that runs, or null (none runs, or a recovery),
// "source": what the analysis running or shown reads, or null}
Json display_restarted_payload(bool busy, const ShownResult& shown = {}, const std::string& source = {});

}  // namespace mlr::app
