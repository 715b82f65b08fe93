#pragma once
// A page loaded anew after its display process ended (a crash, the
// out-of-memory killer) knows nothing of what the program holds: it is sent
// the completion event of the latest analysis again, exactly as it first went
// out, then "display-restarted" with the text that says so and whether an
// operation still runs (its progress reaches the new page as it goes).
#include "app/json.hpp"

namespace mlr::app {

class App;

void show_again(App& app);

// {"text": the French that says the display restarted, "busy": …}
Json display_restarted_payload(bool busy);

}  // namespace mlr::app
