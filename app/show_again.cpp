#include "app/show_again.hpp"

#include "app/app.hpp"
#include "app/json_text.hpp"
#include "app/log.hpp"
#include "app/protocol.hpp"
#include "app/texts.hpp"

namespace mlr::app {

Json display_restarted_payload(bool busy, const ShownResult& shown, const std::string& source) {
    Json payload = Json::object();
    payload["text"] = say("display_restarted").french;
    payload["busy"] = busy;
    // A failed analysis leaves its method behind; only a running one is named.
    const bool analysing = busy && !shown.analysing.empty();
    payload["method"] = analysing ? Json(shown.analysing) : Json();
    // The source of what the page shows: the analysis running or shown again.
    payload["source"] = analysing || shown.payload ? Json(source) : Json();
    return payload;
}

void show_again(App& app) {
    const ShownResult shown = app.state.shown_result.copy();
    if (shown.payload) (void)app.events().emit(shown.event, *shown.payload);
    const Text restarted = say("display_restarted");
    log_message(app, LogLevel::warning, restarted);
    (void)app.events().emit_shown(event::display_restarted, to_compact(display_restarted_payload(app.state.is_busy(), shown, app.state.source_path.copy())),
                                  restarted.key_json());
}

}  // namespace mlr::app
