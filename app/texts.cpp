/*
 * Looks each text up by key, first in the application's table and then among the engine's error
 * messages, and fills its {name} slots. say keeps every parameter twice: its plain French, for
 * filling the template, and, for the page, either that French or the value's own keyed object when
 * the value has a key. Any wiring fault aborts the process.
 */
#include "app/texts.hpp"

#include <cstdlib>
#include <map>
#include <set>

#include "core/error_texts.hpp"

namespace mlr::app {

namespace {

// The application's texts, then the engine's error messages.
TextSpec spec_of(std::string_view key) {
    for (const TextSpec& t : kTextTable)
        if (t.key == key) return t;
    for (const ErrorText& t : error_texts())
        if (t.id == key) return {t.id, t.french};
    // An unknown key is a wiring fault and ends the process.
    std::abort();
}

}  // namespace

Json Text::key_json() const {
    if (key.empty()) return Json();
    return {{"key", key}, {"params", params}, {"text", french}};
}

Text say(std::string_view key, TextParams params) {
    return say(key, std::vector<std::pair<std::string_view, Text>>(params));
}

Text say(std::string_view key, const std::vector<std::pair<std::string_view, Text>>& params) {
    const TextSpec spec = spec_of(key);
    Text out;
    out.key = spec.key;
    std::map<std::string, std::string, std::less<>> french;
    for (const auto& [name, value] : params) {
        const Json keyed = value.key_json();
        // A keyed value nests its own key, params and text; a plain value goes as its French.
        out.params[std::string(name)] = keyed.is_null() ? Json(value.french) : keyed;
        french[std::string(name)] = value.french;
    }
    std::set<std::string, std::less<>> used;
    std::string_view rest = spec.french;
    while (!rest.empty()) {
        const auto open = rest.find('{');
        if (open == std::string_view::npos) break;
        const auto close = rest.find('}', open);
        // A brace that is never closed ends the process.
        if (close == std::string_view::npos) std::abort();
        out.french.append(rest.substr(0, open));
        const std::string_view name = rest.substr(open + 1, close - open - 1);
        const auto found = french.find(name);
        // A slot with no matching parameter ends the process.
        if (found == french.end()) std::abort();
        out.french += found->second;
        used.emplace(name);
        rest.remove_prefix(close + 1);
    }
    out.french.append(rest);
    // Repeated slots count once, so "{a} {a}" with a single parameter a passes; a parameter that
    // fills no slot makes the sizes differ and ends the process.
    if (used.size() != out.params.size()) std::abort();
    return out;
}

Json text_table_json() {
    Json out = Json::object();
    for (const TextSpec& t : kTextTable) out[std::string(t.key)] = t.french;
    // Written after the application's texts, so a key found in both tables keeps the engine's
    // French here.
    for (const ErrorText& t : error_texts()) out[std::string(t.id)] = t.french;
    return out;
}

}  // namespace mlr::app
