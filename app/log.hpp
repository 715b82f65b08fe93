#pragma once
// The activity log: lines kept in AppState (at most 4000) and each one sent
// to the page as a "log" event.
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "app/texts.hpp"

namespace mlr::app {

class App;

enum class LogLevel { info, error, warning };

// "info", "erreur", "avert."
std::string_view log_level_word(LogLevel level);

// "[+    2.5s] [info] message": the seconds with one decimal, right-aligned in
// seven characters (a longer number is written in full), whatever the locale.
std::string format_log_line(double seconds, LogLevel level, std::string_view message);

// One retained line: its French as the page shows it, and the key of its
// message ({"key", "params", "text"}, or null), so that a page reloaded later
// can still show it in its language.
struct LogLine {
    std::string line;
    Json key = Json();

    LogLine(std::string french, Json message_key = Json())  // NOLINT: a line without key
        : line(std::move(french)), key(std::move(message_key)) {}
    friend bool operator==(const LogLine& l, std::string_view s) { return l.line == s; }
    friend std::ostream& operator<<(std::ostream& out, const LogLine& l) { return out << l.line; }
};

inline constexpr std::size_t kLogLimit = 4000;
inline constexpr std::size_t kLogTrim = 1000;

// Stores the line (dropping the oldest 1000 when 4000 are held) and sends it
// as "log". Never fails for the caller.
void log_message(App& app, LogLevel level, const Text& message);

}  // namespace mlr::app
