// Time and date stamps of console lines, log records and file names, and
// the reading of stamps back into comparable moments.
// Thread safe; writes no message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "dd-Mmm-yyyy hh:mm:ss.mmm", 24 characters, local time, English months.
std::string TimeStamp();
// "YYYYMMDD", local date.
std::string DateStamp();

// Stamps are local wall-clock time. A moment read back from one is counted
// in milliseconds from 01-Jan-1970 00:00:00.000 on the calendar alone (no
// time zone, no leap seconds), so the stamps of one log compare in the order
// they were written.
inline constexpr std::int64_t kMsPerDay = 86400000;

// The moment of a calendar date and time of day. No range check: callers
// check with ValidDate and the usual clock ranges.
std::int64_t WallMs(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                    int millisecond = 0);
// True when day exists in month (1..12) of year (1..9999).
bool ValidDate(int year, int month, int day);
// 1..12 for an English three-letter month abbreviation in any letter case;
// 0 for anything else.
int MonthNumber(std::string_view name);
// The moment a TimeStamp text names. false (wall_ms unchanged) when text is
// not exactly of that form or names no real date and time.
bool ParseTimeStamp(std::string_view text, std::int64_t& wall_ms);
