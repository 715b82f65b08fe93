/*
 * Tests three timestamp formatters that all render "YYYY-MM-DD HH:MM": signed Unix seconds, packed
 * FAT date and time words, and FILETIME ticks. FAT words with an impossible field, and FILETIME
 * values outside 1970 to 3000, give a result that tests false.
 */
#include "core/fs/time_text.hpp"

#include <gtest/gtest.h>

namespace mlr {
namespace {

// Packs the year from 1980 into bits 9 and up, the month into bits 5–8 and the day into bits 0–4.
// For example, 2025-01-01 gives (45<<9)|(1<<5)|1 = 23073.
constexpr std::uint16_t fat_date(unsigned y, unsigned m, unsigned d) { return static_cast<std::uint16_t>(((y - 1980) << 9) | (m << 5) | d); }
// Stores the hour at bit 11, the minute at bit 5 and the seconds halved in the low five bits, so
// 15:31:58 keeps 29 there and only hours and minutes are printed.
constexpr std::uint16_t fat_time(unsigned h, unsigned m, unsigned s) { return static_cast<std::uint16_t>((h << 11) | (m << 5) | (s / 2)); }

TEST(UnixTime, CalendarEdges) {
    struct Case { std::int64_t seconds; const char* text; } cases[] = {
        {0, "1970-01-01 00:00"},
        {951'782'400, "2000-02-29 00:00"},
        {32'503'680'000, "3000-01-01 00:00"},
        {-1, "1969-12-31 23:59"},
        {-62'135'596'800, "0001-01-01 00:00"},
        {86'399, "1970-01-01 23:59"},
        {4'107'542'400, "2100-03-01 00:00"},  // 2100 is not a leap year
    };
    // Negative seconds round toward the earlier minute: -1 is 23:59 of the day before.
    for (const auto& c : cases) EXPECT_EQ(format_unix_time(c.seconds), c.text) << c.seconds;
}

TEST(FatTime, ValidAndInvalidWords) {
    EXPECT_EQ(format_fat_time(fat_date(2025, 1, 1), fat_time(15, 31, 58)), "2025-01-01 15:31");
    EXPECT_EQ(format_fat_time(fat_date(2025, 1, 1), 0), "2025-01-01 00:00");
    EXPECT_EQ(format_fat_time(fat_date(2024, 2, 31), 0), "2024-02-31 00:00");  // month length not checked
    // 2107 is the last year a 7-bit offset holds: 127<<9 = 65024 still fits a 16-bit word.
    EXPECT_EQ(format_fat_time(0xFFFF & fat_date(2107, 12, 31), fat_time(23, 59, 58)), "2107-12-31 23:59");
    // A zero date word has month 0 and day 0, so a valid time cannot save it.
    EXPECT_FALSE(format_fat_time(0, fat_time(1, 2, 0)));
    EXPECT_FALSE(format_fat_time(fat_date(2025, 13, 1), 0));
    EXPECT_FALSE(format_fat_time(fat_date(2025, 0, 1), 0));
    EXPECT_FALSE(format_fat_time(fat_date(2025, 1, 0), 0));
    EXPECT_FALSE(format_fat_time(fat_date(2025, 1, 1), fat_time(10, 60, 0)));
    // 0xC000 is 24<<11, an hour one past the last.
    EXPECT_FALSE(format_fat_time(fat_date(2025, 1, 1), 0xC000));  // hour 24
}

TEST(FileTime, EpochBoundsAndRange) {
    // 116444736000000000 ticks of 100 ns are the 11644473600 seconds from 1601 to 1970, so one
    // second earlier is refused.
    EXPECT_EQ(format_filetime(116'444'736'000'000'000ull), "1970-01-01 00:00");
    EXPECT_FALSE(format_filetime(116'444'736'000'000'000ull - 10'000'000));
    EXPECT_FALSE(format_filetime(0));
    EXPECT_EQ(format_filetime((32'503'680'000ull + 11'644'473'600ull) * 10'000'000ull), "3000-01-01 00:00");
    // 3000-01-01 00:00:00 is the last accepted instant; one second later fails, as does the
    // largest 64-bit value.
    EXPECT_FALSE(format_filetime((32'503'680'001ull + 11'644'473'600ull) * 10'000'000ull));
    EXPECT_FALSE(format_filetime(UINT64_MAX));
}

}  // namespace
}  // namespace mlr
