#pragma once
// The two seams between the headless application core and whatever shows it
// (the GTK window, or a test): page calls come in through CommandHandler,
// events go out through EventSink. Nothing here knows about a display.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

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
};

// Called exactly once per call, possibly later and from another thread
// (commands that wait for a dialog or for blocking work answer when done).
using ReplyFn = std::function<void(CommandReply)>;

class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    // `args_json` is the JSON object of the call's arguments, as text.
    virtual void invoke(std::string_view command, std::string_view args_json, ReplyFn reply) = 0;
    // The window is closing: starts no operation any more, asks every running
    // one to stop and waits at most `bound` for them to end. False when one
    // still runs after it.
    virtual bool stop_operations(std::chrono::milliseconds bound) {
        (void)bound;
        return true;
    }
};

class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends one named event with its compact JSON payload to the page. May be
    // called from any thread; the events sent by one thread reach the page in
    // the order they were sent. Returns false when it could not deliver
    // (callers ignore it).
    virtual bool emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace mlr::app
