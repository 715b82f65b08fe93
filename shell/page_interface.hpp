#pragma once
// The page's way to the native side: the global object window.__MLR__,
// injected at document start into the top frame, with
//   invoke(command, args) -> promise of the command's JSON result, rejected
//                            with the French error text as a plain string;
//   listen(event, handler) -> promise of a function that stops listening;
//                            handler receives {event, payload};
//   listenFirst(event, handler) -> the same, called only for a large payload,
//                            as soon as its first elements are read: its
//                            largest list then holds those alone and grows
//                            until the event itself comes to listen's handlers.
//   collect(event, make) -> a large payload of `event` holds its largest list
//                            in make()'s holder instead, whose append(elements)
//                            takes each run of elements as it is read.
//   textKey(text) -> {key, params} of a text the native side showed with a
//                            key (an error, a log line), or null.
// Calls travel through the script-message handler "mlr" (with reply); events
// come back through PageEvents, in the order they were raised. A large
// payload waits in PageResources; the page fetches it from the page scheme,
// a run of lines after another, and parses it in turns, so neither main loop
// blocks on it.
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/bridge.hpp"
#include "shell/event_queue.hpp"
#include "shell/page_resources.hpp"

namespace mlr::shell {

// Installs the page interface script and the message handler into
// `content`; calls from a page outside `origin` are refused.
void install_page_interface(WebKitUserContentManager* content, const std::unique_ptr<app::CommandHandler>* handler,
                            WebKitWebView* const* view, std::string origin);

class PageEvents : public app::EventSink {
public:
    PageEvents();
    // The view events go to; null once the window is gone (events are dropped).
    void attach(WebKitWebView* view) {
        view_ = view;
        has_view_ = view != nullptr;
    }
    bool emit(std::string_view event, std::string payload_json) override;
    // Shown texts are small: they always travel inside the event.
    bool emit_shown(std::string_view event, std::string payload_json, const app::Json& text_key) override;
    // Where large payloads wait for the page to fetch them.
    PageResources& resources() { return resources_; }

    // Payloads from this size on are fetched by the page in pieces of about
    // kPieceBytes; smaller ones travel inside the event. A piece is parsed in
    // one go: 16 KiB take about a millisecond, so a busy machine's page still
    // yields often.
    static constexpr std::size_t kLargePayload = 256 * 1024;
    static constexpr std::size_t kPieceBytes = 16 * 1024;

private:
    void deliver();
    PageResources resources_;
    EventQueue queue_;
    WebKitWebView* view_ = nullptr;  // main thread only
    std::atomic<bool> has_view_{false};  // read by emitters on any thread
};

}  // namespace mlr::shell
