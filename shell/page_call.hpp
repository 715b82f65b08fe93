#pragma once
// One page call from its message to its answer, without a display: the page
// sends {"command": NAME, "args": {...}} as JSON text and gets back one text,
// "R" followed by the JSON result or "E" followed by the French error text;
// an answer that shows texts with keys is "T" followed by {"texts": [...],
// "value": result} or "K" followed by {"texts": [...], "error": text}. The
// page interface script turns a result into the promise's value and an error
// into its rejection, and keeps the keys for the page's languages.
#include <functional>
#include <string>
#include <string_view>

#include "app/bridge.hpp"

namespace mlr::shell {

std::string encode_reply(const app::CommandReply& reply, std::string_view command);

// Decodes `message`, hands it to `handler` and arranges that `answer` is
// called exactly once with the encoded reply: when the handler replies (from
// any thread), when it throws, or when it drops its reply without calling it.
void dispatch_page_call(app::CommandHandler& handler, std::string_view message,
                        std::function<void(std::string)> answer);

}  // namespace mlr::shell
