#pragma once
// The frame of one long operation. It owns the worker's life from the claim
// of `busy` to the final event: the user's stop and the closing of the
// window reach every worker through it, it hands the engines their progress
// reporters, and it ends the operation once, releasing `busy` before the
// closing log lines and the event the page waits for (the page may start the
// next operation as soon as it sees that event).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.hpp"
#include "app/log.hpp"
#include "app/state.hpp"
#include "core/progress.hpp"
#include "core/result.hpp"
#include "core/write_count.hpp"

namespace mlr::app {

class App;

struct ClosingLine {
    LogLevel level;
    Text text;
};

// The account of a recovery: what was chosen, what was written and why the
// rest was not. Items neither written nor dropped for a reason below were
// not attempted after a stop or a failure.
// What a recovery writes, which its closing line names.
enum class RecoveryKind { carved, restore, sorted_copy, extraction };

struct RecoveryTally {
    RecoveryKind kind = RecoveryKind::restore;
    std::uint64_t chosen = 0;
    std::uint64_t written = 0;     // whole: every byte came from the source
    std::uint64_t incomplete = 0;  // written, but some of their bytes could not be read
    std::uint64_t unread = 0;      // the bytes of those that could not be read
    std::uint64_t bytes = 0;       // the length of the files written
    std::uint64_t duplicates = 0;  // the same bytes were already written
    std::uint64_t unreadable = 0;  // the source data is missing or unreadable
    std::uint64_t encrypted = 0;   // stored encrypted (EFS): only their ciphertext is on the medium
    std::uint64_t failed = 0;      // the destination could not take them
    // Written, but some of their clusters were given to something else since
    // the analysis: their bytes are no longer all the ones analysed.
    std::uint64_t overwritten = 0;
    bool medium_written = false;   // the medium was written since the analysis: files may differ
    std::string out_dir;           // as the command received it
    std::string report;            // "rapport.json" of a carved recovery, else empty
    std::optional<Text> report_missing;  // why a carved recovery's report could not be written

    // Counts an item that ended in `error` under its side: a read of the
    // source, or the destination.
    void missed(const Error& error);
    // Counts a file written with what it holds; true when it is incomplete.
    bool wrote(const WriteCount& count);
    // Counts a file written over since the analysis, never as whole.
    void wrote_overwritten(const WriteCount& count);
};

class Operation {
public:
    // The busy test-and-set: null when another operation runs, or when the
    // program is closing.
    static std::shared_ptr<Operation> claim(App& app);
    Operation(App& app, SharedFlag busy, SharedFlag cancel);
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    // An operation that never ended (refused, or its thread could not start)
    // releases `busy` here; the worker is counted out last of all.
    ~Operation();

    App& app() const { return app_; }

    // When the worker starts: a stop asked for before it is forgotten, unless
    // the program is closing.
    void begin();
    // The first "progress" of every operation: nothing done yet.
    void progress_from_zero(ProgressPhase phase);
    // False once a stop is asked for; a stop that was answered is remembered.
    bool go_on();
    // A stop was answered: the operation left something undone.
    bool stopped() const { return stopped_.load(); }

    // The engines' callbacks. Each answers go_on(), whether or not it sent
    // "progress". Deep scan: one event per 16 MiB step; writes: one per 4 MiB
    // step; identification: one per call. All at most 20 a second.
    ProgressCallback scan_progress();
    ProgressCallback write_progress();
    CountCallback count_progress();

    // Exactly one of these ends the operation.
    void finish(const std::vector<ClosingLine>& lines, std::string_view event, std::string payload);
    // The same, once `found` has replaced what `results` held.
    template <class Stored>
    void finish_analysis(Locked<Stored>& results, Stored found, const std::vector<ClosingLine>& lines,
                         std::string_view event, std::string payload) {
        found.finished = true;
        results.set(std::move(found));
        keep_shown(event, payload);
        finish(lines, event, std::move(payload));
    }
    // The completion that a page loaded again is shown.
    void keep_shown(std::string_view event, const std::string& payload);
    // The closing log line of a recovery with its reasons, then "recover-done".
    // One that a failure ended part-way (`error`: a full, read-only or removed
    // destination) closes the same way, its summary first, then the error
    // logged as "erreur" and carried by "recover-done".
    void finish_recovery(const RecoveryTally& tally, const std::optional<Text>& error = std::nullopt);
    // The error frame: busy released, the message logged as "erreur", then
    // "operation-error".
    void fail(const Text& message);

private:
    void release();
    ProgressCallback obeyed(ProgressCallback reporter);
    // A write that a stop or a failure ended between two paced steps: the
    // bar is left where the work stood, not at the last step shown.
    void show_where_writing_stopped();

    App& app_;
    SharedFlag busy_;
    SharedFlag cancel_;
    std::atomic<bool> stopped_{false};
    bool released_ = false;
    // The worker's own (its engines report on its thread): the last update of
    // a write, and the last one sent to the page.
    std::optional<ProgressUpdate> last_write_;
    std::shared_ptr<std::optional<ProgressUpdate>> write_shown_ = std::make_shared<std::optional<ProgressUpdate>>();
};

// The "recover-done" payload and the closing log line of a tally.
RecoverDonePayload recover_done_payload(const RecoveryTally& tally, bool stopped,
                                        const std::optional<Text>& error = std::nullopt);
Text recovery_summary(const RecoveryTally& tally, bool stopped, const std::optional<Text>& error = std::nullopt);
// The log line that names a file written with bytes that could not be read,
// or whose recorded size could not fit its medium.
Text incomplete_item(const std::string& item, const WriteCount& count);
// The log line that names a file whose clusters were written over since the analysis.
Text overwritten_item(const std::string& item);

// Closing the program: no operation starts any more, every running one is
// asked to stop, and this waits at most `bound` for all of them to end. False
// when one still runs (a worker stuck in a read of a failing disk).
bool stop_all_operations(App& app, std::chrono::milliseconds bound);

}  // namespace mlr::app
