/*
 * Looks up an engine Error's id in the error table. It renders the keyed message, filling
 * "{reason}" with the keyed inner text when that text has no placeholder of its own, or else with
 * the raw reason.
 */
#include "app/fail_text.hpp"

#include "core/error_texts.hpp"

namespace mlr::app {

namespace {

const ErrorText* named(std::string_view id) {
    if (id.empty()) return nullptr;
    for (const ErrorText& t : error_texts())
        if (t.id == id) return &t;
    return nullptr;
}

bool wraps(const ErrorText& text) { return text.french.find("{reason}") != std::string_view::npos; }

}  // namespace

Text fail_text(const Error& error) {
    const ErrorText* text = named(error.id);
    if (text == nullptr) return Text(error.message);
    Text shown;
    if (!wraps(*text)) {
        shown = say(text->id);
    } else {
        const ErrorText* inner = named(error.reason_id);
        shown = say(text->id, {{"reason", inner != nullptr && !wraps(*inner) ? say(inner->id) : Text(error.reason)}});
    }
    // A table wording that differs from the engine's message loses its key.
    if (shown.french != error.message) return Text(error.message);
    return shown;
}

}  // namespace mlr::app
