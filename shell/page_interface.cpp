/*
 * Connects the page and the program in both directions. install_page_interface injects a script
 * that defines window.__MLR__ and registers the "mlr" message handler. Each call from the page is
 * checked against the view's current address, then dispatched, and answered on the main loop.
 * PageEvents goes the other way: emit and emit_shown queue events from any thread, and deliver
 * drains the queue on the main loop and hands the whole batch to the page in one script call. A
 * payload of kLargePayload bytes or more is cut on the emitting thread into a resource the page
 * fetches in pieces through its own scheme. Handler and view are read through pointers to
 * ShellParts fields, so changes made later are seen.
 */
#include "shell/page_interface.hpp"

#include <cstring>

#include "app/commands.hpp"
#include "shell/bench_marks.hpp"
#include "shell/main_loop.hpp"
#include "shell/page_call.hpp"
#include "shell/payload_pieces.hpp"

namespace mlr::shell {

namespace {

// Must match the script's window.webkit.messageHandlers.mlr and the "::mlr" signal detail below.
constexpr const char* kHandlerName = "mlr";

// GVariant and JavaScriptCore strings must be UTF-8; a name read from a
// damaged medium may not be, so its stray bytes become U+FFFD.
std::string valid_utf8(const std::string& text) {
    // Valid text comes back unchanged; only invalid text is copied with replacements.
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return text;
    char* fixed = g_utf8_make_valid(text.data(), gssize(text.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

// Injected before the page's own scripts run, it defines window.__MLR__ once and freezes it.
// Replies are read by their first letter, as encode_reply writes them. Keyed texts go into
// `shown`, where delete-then-set moves a text to the newest place and the oldest entry is evicted
// past 4096. Events queue in `waiting`, and `pump` delivers them one at a time, so a large payload
// being fetched holds back the events behind it; events with no listener are skipped.
constexpr const char* kPageInterface = R"JS((() => {
  'use strict';
  if (window.__MLR__) return;
  const channel = window.webkit.messageHandlers.mlr;
  const listeners = new Map();
  // The texts the native side showed with a key, by their French (the most
  // recent few thousand): the translation layer picks another language's
  // text by key and parameters.
  const shown = new Map();
  const SHOWN_MAX = 4096;
  const remember = (texts) => {
    for (const t of Array.isArray(texts) ? texts : []) {
      if (!t || typeof t.text !== 'string' || typeof t.key !== 'string') continue;
      shown.delete(t.text);
      shown.set(t.text, Object.freeze({key: t.key, params: Object.freeze(Object.assign({}, t.params))}));
      if (shown.size > SHOWN_MAX) shown.delete(shown.keys().next().value);
    }
  };
  const textKey = (text) => shown.get(String(text)) || null;
  const invoke = (command, args) => {
    let message;
    try {
      message = JSON.stringify({command: String(command), args: args == null ? {} : args});
    } catch (e) {
      return Promise.reject(String(e));
    }
    return channel.postMessage(message).then(
      (answer) => {
        const kind = answer[0], body = answer.slice(1);
        if (kind === 'R') return JSON.parse(body);
        if (kind === 'E') throw body;
        const keyed = JSON.parse(body);
        remember(keyed.texts);
        if (kind === 'T') return keyed.value;
        throw keyed.error;
      },
      (e) => { throw String(e && e.message || e); });
  };
  const subscribe = (table) => (event, handler) => {
    const name = String(event);
    if (!table.has(name)) table.set(name, new Set());
    const entry = (payload) => handler({event: name, payload});
    table.get(name).add(entry);
    return Promise.resolve(() => { table.get(name).delete(entry); });
  };
  const listen = subscribe(listeners);
  // Told once the first elements of a large payload are read: the payload's
  // largest list then holds only those and grows until the event arrives.
  const firstListeners = new Map();
  const listenFirst = subscribe(firstListeners);
  // The page may hold a large payload's list its own way: `make()` gives a
  // holder whose append(elements) takes each run as it is read, and the
  // holder stands in the payload for the list.
  const holders = new Map();
  const collect = (event, make) => { holders.set(String(event), make); };
  const dispatch = (name, payload, table = listeners) => {
    const handlers = table.get(name);
    if (!handlers) return;
    for (const h of [...handlers]) {
      try { h(payload); } catch (e) { console.error(e); }
    }
  };
  // A turn of its own: what waits in the page (clicks, frames, timers) runs first.
  const nextTurn = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });
  // A large payload is fetched from the page's own scheme as lines (the
  // payload with its largest list emptied, that list's key, then runs of its
  // elements), a megabyte of lines at most per fetch until one comes
  // back empty, and parsed a line at a time, giving the page a turn every few
  // milliseconds: the page keeps answering while a large result arrives.
  // Its first elements are handed over in a turn of their own: the page
  // draws them, and that is enough for one turn.
  const TURN_MS = 4;
  const fetchLarge = async (path, name) => {
    let payload, list = null, line = 0;
    const take = (text) => {
      if (line === 0) payload = JSON.parse(text);
      else if (line === 1) {
        const key = JSON.parse(text), make = holders.get(name);
        if (make) payload[key] = make();
        list = payload[key];
      } else {
        const items = JSON.parse(text);
        if (Array.isArray(list)) for (const item of items) list.push(item);
        else list.append(items);
      }
      line++;
    };
    // The next run is asked for while this one is parsed.
    const run = () => fetch(path, {cache: 'no-store'}).then((response) => {
      if (!response.ok) throw new Error(path + ': ' + response.status);
      return response.text();
    });
    let turn = performance.now();
    for (let next = run(); ;) {
      const text = await next;
      if (text === '') break;
      next = run();
      for (let from = 0, end; from < text.length; from = end + 1) {
        end = text.indexOf('\n', from);
        if (end < 0) end = text.length;  // runs hold whole lines
        take(text.slice(from, end));
        if (line === 3) {  // the first elements are in
          await nextTurn();
          dispatch(name, payload, firstListeners);
          await nextTurn();
          turn = performance.now();
        } else if (performance.now() - turn > TURN_MS) {
          await nextTurn();
          turn = performance.now();
        }
      }
    }
    return payload;
  };
  // Events reach the handlers in the order they were raised: those behind a
  // large payload wait for it.
  const waiting = [];
  let pumping = false;
  const pump = async () => {
    if (pumping) return;
    pumping = true;
    while (waiting.length) {
      const [name, text, path, key] = waiting.shift();
      if (!listeners.has(name)) continue;
      if (key) {
        try { remember([JSON.parse(key)]); } catch (e) { console.error(e); }
      }
      let payload;
      try {
        // A large one's handlers start in a turn of their own, after its last parse.
        payload = path ? await fetchLarge(path, name).then((p) => nextTurn().then(() => p)) : JSON.parse(text);
      } catch (e) {
        console.error(e);
        continue;
      }
      dispatch(name, payload);
    }
    pumping = false;
  };
  // Called by the native side with {0: name, 1: payload JSON, 2: resource
  // path, 3: the key of the text it shows, 4: name, ...} (the view hands
  // dictionaries to the page, not arrays); the payload is empty when it
  // waits at the path, the key when it shows no keyed text.
  const deliver = (batch) => {
    for (let i = 0; (i + 3) in batch; i += 4) waiting.push([batch[i], batch[i + 1], batch[i + 2], batch[i + 3]]);
    pump();
  };
  Object.defineProperty(window, '__MLR__', {
    value: Object.freeze({invoke, listen, listenFirst, collect, textKey, __deliver: deliver}),
    enumerable: false, configurable: false, writable: false,
  });
})();)JS";

// Holds pointers to the ShellParts fields, not their values: a handler set later, a view opened
// later or a view reset to null on destroy are all seen by on_message.
struct InterfaceState {
    const std::unique_ptr<app::CommandHandler>* handler;
    WebKitWebView* const* view;
    std::string origin;
};

// A '/' must follow the origin at once: with origin O, "O/x" passes, while "Ox/x" and a bare "O"
// fail, as does a view showing nothing.
bool from_origin(WebKitWebView* view, const std::string& origin) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && std::strncmp(uri, origin.c_str(), origin.size()) == 0 && uri[origin.size()] == '/';
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    const auto* state = static_cast<const InterfaceState*>(data);
    mark_startup("call");
    // The context and the reply are both referenced here so they survive until the answer arrives;
    // the posted task releases both.
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    // The answer may come from any thread; the reply object lives on the main loop.
    auto answer = [js, reply](std::string text) {
        on_main_loop([js, reply, text = std::move(text)] {
            // The handler's text may carry bytes from file names, and a JavaScript string must be
            // valid UTF-8.
            JSCValue* result = jsc_value_new_string(js, valid_utf8(text).c_str());
            webkit_script_message_reply_return_value(reply, result);
            stamp_first_answer();
            g_object_unref(result);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    };
    app::CommandHandler* handler = state->handler->get();
    // The refused cases still answer, so the page's promise settles with an error: no handler yet,
    // a view on another address, or a message that is not a string.
    if (!handler || !from_origin(*state->view, state->origin) || !jsc_value_is_string(value)) {
        answer(encode_reply(app::error_reply(app::say("refused_call")), {}));
        return TRUE;
    }
    // The copy is freed right after dispatch_page_call, which parses it before returning and keeps
    // only what it parsed.
    char* message = jsc_value_to_string(value);
    dispatch_page_call(*handler, message, std::move(answer));
    g_free(message);
    // TRUE tells WebKit that this handler answers the message through the reply.
    return TRUE;
}

}  // namespace

void install_page_interface(WebKitUserContentManager* content, const std::unique_ptr<app::CommandHandler>* handler,
                            WebKitWebView* const* view, std::string origin) {
    // Top frame only, at document start: __MLR__ exists before the page's scripts run, and frames
    // get none.
    WebKitUserScript* script =
        webkit_user_script_new(kPageInterface, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Lives as long as the process: workers may still call in while it ends.
    auto* state = new InterfaceState{handler, view, std::move(origin)};
    // The state is never freed. The detail limits the connection to messages sent to the "mlr"
    // handler.
    g_signal_connect(content, "script-message-with-reply-received::mlr", G_CALLBACK(on_message), state);
    // A null world name registers the handler in the default script world, where the injected
    // script runs.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
}

// Each time the queue calls back, a deliver is posted; deliver takes everything queued, so a later
// one that finds nothing returns early.
PageEvents::PageEvents() : queue_([this] { on_main_loop([this] { deliver(); }); }) {}

bool PageEvents::emit_shown(std::string_view event, std::string payload_json, const app::Json& text_key) {
    // A null text key becomes an empty string, which the page reads as no keyed text.
    if (!has_view_) return false;
    // Shown events always travel inline, whatever their size.
    queue_.push({std::string(event), std::move(payload_json), {}, text_key.is_null() ? std::string() : text_key.dump()});
    return true;
}

bool PageEvents::emit(std::string_view event, std::string payload_json) {
    if (!has_view_) return false;  // the window is closed: nobody to tell
    // Small payloads travel inline in the batch; the page parses them directly.
    if (payload_json.size() < kLargePayload) {
        queue_.push({std::string(event), std::move(payload_json), {}});
        return true;
    }
    // Cut here, on the emitting thread; the main loop then only hands the
    // page a path, and later the text in pieces as the page reads it.
    std::string lines = payload_in_pieces(payload_json, kPieceBytes);
    // Lets go of the whole text now, since only the cut copy is needed until the page reads it.
    payload_json = std::string();
    // An empty payload with a resource path tells the page to fetch the payload in pieces.
    queue_.push({std::string(event), {}, resources_.put(std::move(lines))});
    return true;
}

void PageEvents::deliver() {
    // Draining happens even with no view, so events queued as the window closed are dropped.
    std::vector<QueuedEvent> batch = queue_.drain();
    if (!view_ || batch.empty()) return;
    // The batch in one call: {"0": name, "1": payload, "2": resource, "3": text key, "4": name, ...}.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("a{sv}"));
    // Keys run across the batch: event n uses keys 4n to 4n+3, so two events give "0" to "7", and
    // the page's loop stops where key i+3 is missing.
    int i = 0;
    for (const QueuedEvent& e : batch) {
        g_variant_builder_add(&items, "{sv}", std::to_string(i++).c_str(), g_variant_new_string(valid_utf8(e.name).c_str()));
        g_variant_builder_add(&items, "{sv}", std::to_string(i++).c_str(), g_variant_new_string(valid_utf8(e.payload_json).c_str()));
        g_variant_builder_add(&items, "{sv}", std::to_string(i++).c_str(), g_variant_new_string(e.resource.c_str()));
        g_variant_builder_add(&items, "{sv}", std::to_string(i++).c_str(), g_variant_new_string(valid_utf8(e.text_key).c_str()));
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    // The dictionary reaches the function body as its argument named `batch`.
    g_variant_builder_add(&args, "{sv}", "batch", g_variant_builder_end(&items));
    // Our own reference across the call, released after it, whatever the
    // view does with the floating one.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    // The body checks for __MLR__ first, so a page without the interface ignores the batch. The
    // callback only frees the result and any error.
    webkit_web_view_call_async_javascript_function(
        view_, "if (window.__MLR__) window.__MLR__.__deliver(batch);", -1, arguments, nullptr,
        nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);  // no page loaded yet: the events had no listener anyway
        },
        nullptr);
    g_variant_unref(arguments);
}

}  // namespace mlr::shell
