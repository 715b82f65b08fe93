#pragma once
// The two seams between the headless application core and whatever shows it
// (the GTK window, or a test): page calls come in through CommandHandler,
// events go out through EventSink. Nothing here knows about a display.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "app/json.hpp"

namespace mlr::app {

// What one page call answers.
struct CommandReply {
    enum class Kind {
        result,       // `text` is the command's result as compact JSON
        error,        // `text` is the French error text (plain text, not JSON)
        not_handled,  // no command has that name; the shell rejects the call itself
    };
    Kind kind = Kind::result;
    std::string text;
    // The keys of the texts the answer shows (the error text, or a text in
    // the result), each {"key", "params", "text"}, so that the page can show
    // them in its language; null when none has a key.
    Json texts = Json();
};

// Called exactly once per call, possibly later and from another thread
// (commands that wait for a dialog or for blocking work answer when done).
using ReplyFn = std::function<void(CommandReply)>;

class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    // `args` is the call's arguments as the shell parsed them: an object,
    // or anything else the caller sent (refused by commands that read keys).
    virtual void invoke(std::string_view command, Json args, ReplyFn reply) = 0;
    // The window is closing: starts no operation any more, asks every running
    // one to stop and waits at most `bound` for them to end. False when one
    // still runs after it.
    virtual bool stop_operations(std::chrono::milliseconds bound) {
        (void)bound;
        return true;
    }
    // The page was loaded anew after its display process ended: the latest
    // result goes to it again, then a word that the display restarted.
    virtual void page_restarted() {}
};

class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends one named event with its compact JSON payload to the page. May be
    // called from any thread; the events sent by one thread reach the page in
    // the order they were sent. Returns false when it could not deliver
    // (callers ignore it).
    virtual bool emit(std::string_view event, std::string payload_json) = 0;
    // The same for an event that shows a text with a key: `text_key`
    // ({"key", "params", "text"}) travels beside the payload so that the page
    // can show the text in its language. A sink with no page drops it.
    virtual bool emit_shown(std::string_view event, std::string payload_json, const Json& text_key) {
        (void)text_key;
        return emit(event, std::move(payload_json));
    }
};

}  // namespace mlr::app
