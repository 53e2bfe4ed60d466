/*
 * Formats the clock as stamp texts and reads stamps back into milliseconds on a plain calendar
 * count. ParseTimeStamp checks the fixed layout and reads each field with Digits and MonthNumber.
 * It then validates them with ValidDate and the clock ranges, and only after that converts through
 * WallMs and DaysFromCivil.
 */
#include "util/time_stamp.h"

#include <strings.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 01-Jan-1970 to a date of the proleptic Gregorian calendar
// (Howard Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // Years are counted from March so the leap day falls last: 01-Jan-1970 becomes year 1969, era 4,
  // day_of_year 306 and day_of_era 135080, and 4*146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  // Subtracting 399 before dividing floors the era for negative years.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The value of a run of decimal digits; false when one is not a digit.
bool Digits(std::string_view text, int& value) {
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // An empty run is refused even though the loop leaves value at 0.
  return !text.empty();
}

}  // namespace

std::string TimeStamp() {
  // One reading of the calendar clock gives both the second and the
  // millisecond, so the two always belong together.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char buffer[40];
  // Month names come from kMonths, not the locale; the modulo keeps the index inside the table,
  // and nanoseconds / 1000000 gives milliseconds 0..999.
  std::snprintf(buffer, sizeof buffer, "%02d-%s-%04d %02d:%02d:%02d.%03d", local.tm_mday,
                kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
  return buffer;
}

std::string DateStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return buffer;
}

std::int64_t WallMs(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  return DaysFromCivil(year, month, day) * kMsPerDay +
         ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
}

bool ValidDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February gets one more day in a leap year, one divisible by 4 but not by 100, or by 400, so
  // 2000 is a leap year and 1900 is not.
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

int MonthNumber(std::string_view name) {
  // The size check guarantees that strncasecmp compares exactly the three characters of name.
  if (name.size() != 3) return 0;
  for (int m = 0; m < 12; ++m) {
    if (::strncasecmp(kMonths[m], name.data(), 3) == 0) return m + 1;
  }
  return 0;
}

bool ParseTimeStamp(std::string_view text, std::int64_t& wall_ms) {
  // dd-Mmm-yyyy hh:mm:ss.mmm
  // 0123456789012345678901234
  if (text.size() != 24 || text[2] != '-' || text[6] != '-' || text[11] != ' ' || text[14] != ':' ||
      text[17] != ':' || text[20] != '.')
    return false;
  // Every field has a fixed width, so the substr positions follow the layout above; Digits refuses
  // signs and letters, so "1a" fails.
  int day, year, hour, minute, second, millisecond;
  const int month = MonthNumber(text.substr(3, 3));
  if (!Digits(text.substr(0, 2), day) || month == 0 || !Digits(text.substr(7, 4), year) ||
      !Digits(text.substr(12, 2), hour) || !Digits(text.substr(15, 2), minute) ||
      !Digits(text.substr(18, 2), second) || !Digits(text.substr(21, 3), millisecond))
    return false;
  // Three digits keep millisecond within 0..999, so only the other clock fields need range checks.
  if (!ValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return false;
  // wall_ms is written only here, after every check, so a refused text leaves it unchanged.
  wall_ms = WallMs(year, month, day, hour, minute, second, millisecond);
  return true;
}
