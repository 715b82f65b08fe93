/*
 * Turns the three stored time forms (Unix seconds, FAT date and time words, FILETIME) into the
 * same "YYYY-MM-DD HH:MM" text: the FAT and FILETIME readers reject impossible values with an
 * empty optional, and every accepted value ends in time_text; FILETIME goes through
 * format_unix_time.
 */
#include "core/fs/time_text.hpp"

#include <cstdio>

namespace mlr {

namespace {

std::string time_text(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
    char text[64];
    // snprintf bounds the text to the buffer; a year of more than four digits prints wider instead
    // of being cut to four.
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u", static_cast<long long>(year), month, day, hour,
                  minute);
    return text;
}

}  // namespace

std::string format_unix_time(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    // C++ division truncates toward zero, so a negative time gives a negative remainder: -1 second
    // gives days 0, sod -1, corrected to sod 86399 on day -1, which prints as 23:59 of the day
    // before the epoch.
    std::int64_t sod = seconds % 86400;
    if (sod < 0) {
        sod += 86400;
        --days;
    }
    // Days to civil date with 400-year eras, months counted from March.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return time_text(y, m, d, static_cast<unsigned>(sod / 3600), static_cast<unsigned>(sod % 3600 / 60));
}

std::optional<std::string> format_fat_time(std::uint16_t date, std::uint16_t time) {
    if (date == 0) return std::nullopt;
    const unsigned year = 1980u + (date >> 9);
    const unsigned month = (date >> 5) & 15u;
    const unsigned day = date & 31u;
    // A day of 0 or a month of 0 or 13 to 15 fits in the bit fields but names no date.
    if (day == 0 || month < 1 || month > 12) return std::nullopt;
    const unsigned hour = time >> 11;
    const unsigned minute = (time >> 5) & 63u;
    // The hour field takes its top five bits, so any word from 0xC000 up has an hour of 24 or
    // more.
    if (time >= 0xC000 || minute >= 60) return std::nullopt;
    return time_text(year, month, day, hour, minute);
}

std::optional<std::string> format_filetime(std::uint64_t filetime) {
    if (filetime == 0) return std::nullopt;
    // Unsigned and wrapping on purpose: every time before 1970 becomes huge and is dropped.
    const std::uint64_t seconds = filetime / 10'000'000u - 11'644'473'600u;
    if (seconds > 32'503'680'000u) return std::nullopt;
    return format_unix_time(static_cast<std::int64_t>(seconds));
}

}  // namespace mlr
