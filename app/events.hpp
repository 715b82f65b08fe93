#pragma once
// The events that the native side pushes to the page, the two payloads that
// several operations share, the three progress reporters handed to the
// engines, and the error frame of every worker.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/json.hpp"
#include "app/state.hpp"
#include "app/texts.hpp"
#include "core/progress.hpp"

namespace mlr::app {

class App;

// Sends one event with its payload as compact JSON; a failed delivery is
// ignored, as everywhere in the application.
void emit_event(App& app, std::string_view event, const Json& payload);
// "log", "operation-error": the payload is the French text as a JSON string;
// `shown`, the keyed text inside it, travels beside for the page's languages.
void emit_text(App& app, std::string_view event, std::string text, const Text& shown);

struct ProgressPayload {
    std::string phase;  // "scanning" or "extracting"
    double percent = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::string done_human;
    std::string total_human;
    std::uint64_t files = 0;

    Json to_json() const;
};

// `skipped` is the sum of the four reasons after `cancelled`: the chosen
// items neither written whole, nor incomplete, nor written over since the
// analysis. `bytes` counts only bytes that
// came from the source and were written.
struct RecoverDonePayload {
    std::uint64_t written = 0;
    std::uint64_t skipped = 0;
    std::uint64_t bytes = 0;  // bytes_human is derived from it
    std::string out_dir;      // as the command received it
    std::string report;       // path of "rapport.json", or empty
    bool cancelled = false;   // a stop ended it early
    std::uint64_t duplicates = 0;     // dropped: the same bytes were already written
    std::uint64_t not_attempted = 0;  // left after the stop (the one being written included)
    std::uint64_t unreadable = 0;     // the source data is missing or unreadable
    std::uint64_t encrypted = 0;      // stored encrypted (EFS), never written
    std::uint64_t failed = 0;         // could not be written
    std::uint64_t incomplete = 0;     // written, with bytes that could not be read (not in `written`)
    std::uint64_t unread_bytes = 0;   // the bytes of those that could not be read
    std::uint64_t overwritten = 0;    // written, some of their clusters written over since the analysis (not in `written`)
    bool medium_written = false;      // the medium was written since the analysis: files may differ
    std::string error{};              // the failure that ended it part-way, or empty

    Json to_json() const;
};

void emit_progress(App& app, const ProgressPayload& payload);
void emit_recover_done(App& app, const RecoverDonePayload& payload);

// A payload from an engine's update: percent 0 when the total is 0.
ProgressPayload byte_progress(const ProgressUpdate& update);

// Reporters live for one engine call: make a fresh one before each call.
// Each answers go-on exactly while no cancel has been requested, whether or
// not it sent an event. The scan sends one "progress" per 16 MiB step of
// bytes done, the carved recovery one per 4 MiB step; the folder
// identification sends one on every call (the engine calls it every 64 files).
// `shown`, when given, keeps the last update the recovery's reporter sent.
ProgressCallback scan_progress_reporter(App& app);
ProgressCallback recover_progress_reporter(App& app, std::shared_ptr<std::optional<ProgressUpdate>> shown = nullptr);
CountCallback sort_progress_reporter(App& app);

// The end of a failed operation (Operation::fail): clears `busy`, logs `message` at level
// "erreur" (also sent as "log"), then sends "operation-error" with it.
void report_operation_error(App& app, const SharedFlag& busy, const Text& message);

}  // namespace mlr::app
