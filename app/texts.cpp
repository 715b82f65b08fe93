#include "app/texts.hpp"

#include <cstdlib>
#include <set>

namespace mlr::app {

namespace {

const TextSpec& spec_of(std::string_view key) {
    for (const TextSpec& t : kTextTable)
        if (t.key == key) return t;
    std::abort();
}

}  // namespace

Json Text::key_json() const {
    if (key.empty()) return Json();
    return {{"key", key}, {"params", params}, {"text", french}};
}

Text say(std::string_view key, TextParams params) {
    const TextSpec& spec = spec_of(key);
    Text out;
    out.key = spec.key;
    for (const auto& [name, value] : params) out.params[std::string(name)] = value;
    std::set<std::string, std::less<>> used;
    std::string_view rest = spec.french;
    while (!rest.empty()) {
        const auto open = rest.find('{');
        if (open == std::string_view::npos) break;
        const auto close = rest.find('}', open);
        if (close == std::string_view::npos) std::abort();
        out.french.append(rest.substr(0, open));
        const std::string_view name = rest.substr(open + 1, close - open - 1);
        const auto found = out.params.find(std::string(name));
        if (found == out.params.end()) std::abort();
        out.french += found->get<std::string>();
        used.emplace(name);
        rest.remove_prefix(close + 1);
    }
    out.french.append(rest);
    if (used.size() != out.params.size()) std::abort();
    return out;
}

Json text_table_json() {
    Json out = Json::object();
    for (const TextSpec& t : kTextTable) out[std::string(t.key)] = t.french;
    return out;
}

}  // namespace mlr::app
