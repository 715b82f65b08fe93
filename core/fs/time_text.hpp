#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// Modification-time texts, "YYYY-MM-DD HH:MM", shown as stored: FAT and exFAT
// keep local times, NTFS keeps UTC; no time-zone conversion is made.
#include <cstdint>
#include <optional>
#include <string>

namespace mlr {

// Seconds since 1970-01-01 00:00:00 UTC, proleptic Gregorian calendar.
std::string format_unix_time(std::int64_t seconds);

// A FAT date word and time word; absent for a zero date or impossible fields.
std::optional<std::string> format_fat_time(std::uint16_t date, std::uint16_t time);

// A FILETIME (100 ns units since 1601); absent for 0, before 1970 or after 3000-01-01.
std::optional<std::string> format_filetime(std::uint64_t filetime);

}  // namespace mlr
