/*
 * Formats activity log lines with elapsed time and level, keeps them in bounded shared state, and
 * sends each one to the page.
 */
#include "app/log.hpp"

#include <charconv>
#include <chrono>

#include "app/app.hpp"
#include "app/events.hpp"
#include "app/protocol.hpp"

namespace mlr::app {

std::string_view log_level_word(LogLevel level) {
    switch (level) {
        case LogLevel::info: return "info";
        case LogLevel::error: return "erreur";
        case LogLevel::warning: return "avert.";
    }
    return "info";
}

std::string format_log_line(double seconds, LogLevel level, std::string_view message) {
    // to_chars, not printf: the window sets the user's locale, which may write "2,5".
    char digits[64];
    // This uses fixed notation with one decimal. If the conversion fails, the number is left
    // empty. For example, 2.5 becomes "2.5", padded to "[+    2.5s]".
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed, 1);
    std::string_view number(digits, ec == std::errc() ? static_cast<std::size_t>(end - digits) : 0);
    std::string line = "[+";
    if (number.size() < 7) line.append(7 - number.size(), ' ');
    line += number;
    line += "s] [";
    line += log_level_word(level);
    line += "] ";
    line += message;
    return line;
}

void log_message(App& app, LogLevel level, const Text& message) {
    const auto start = app.log_start();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(app.clock().now() - start);
    // Whole seconds come from integer division and only the sub-second remainder is converted by
    // division, so the whole part stays exact for long runs.
    const double seconds = static_cast<double>(elapsed.count() / 1'000'000'000) +
                           static_cast<double>(elapsed.count() % 1'000'000'000) / 1e9;
    std::string line = format_log_line(seconds, level, message.french);
    app.state.logs.with([&](std::vector<LogLine>& logs) {
        // At 4000 lines the oldest 1000 are dropped before appending, leaving 3001.
        if (logs.size() >= kLogLimit) logs.erase(logs.begin(), logs.begin() + kLogTrim);
        logs.emplace_back(line, message.key_json());
    });
    emit_text(app, event::log, std::move(line), message);
}

}  // namespace mlr::app
