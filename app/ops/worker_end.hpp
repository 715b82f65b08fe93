#pragma once
// How every worker of the operations ends once its engine call is over: its
// results stored, `busy` released, its closing log lines, then the event the
// page waits for. The event comes last because the page may start the next
// operation as soon as it sees it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.hpp"
#include "app/log.hpp"
#include "app/state.hpp"

namespace mlr::app::ops {

struct ClosingLine {
    LogLevel level;
    std::string text;
};

// Releases `busy`, writes `lines` in order, then sends `event` with its
// payload (compact JSON text).
void end_analysis(App& app, const SharedFlag& busy, const std::vector<ClosingLine>& lines, std::string_view event,
                  std::string payload);

// The same, after `found` has replaced what `results` held.
template <class Stored>
void finish_analysis(App& app, const SharedFlag& busy, Locked<Stored>& results, Stored found,
                     const std::vector<ClosingLine>& lines, std::string_view event, std::string payload) {
    results.set(std::move(found));
    end_analysis(app, busy, lines, event, std::move(payload));
}

// `written` of `chosen` files placed in `out_dir`, `bytes` in all.
RecoverDonePayload recovery_result(std::uint64_t written, std::uint64_t chosen, std::uint64_t bytes,
                                   const std::string& out_dir);

enum class RecoverySummary { logged, silent };

// The end of a recovery that went through its list: releases `busy`, writes
// "Restauration terminée : …" when asked to, then sends "recover-done".
void finish_recovery(App& app, const SharedFlag& busy, const RecoverDonePayload& done, RecoverySummary summary);

}  // namespace mlr::app::ops
