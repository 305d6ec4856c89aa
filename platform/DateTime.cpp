/*
 * Converts between the day-count double and civil dates. EncodeDateTime gets days since 1970 from
 * DaysFromCivil, moves them to the 1899-12-30 origin and adds the time of day as a fraction of a
 * day. DecodeDateTime rounds to whole milliseconds, splits off the day count and time of day, and
 * turns the days back with CivilFromDays. The TSystemTime functions go only through these two.
 */
#include "DateTime.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// Days from 1970-01-01 to the civil date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the end of that year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: z counts days from 1970-01-01, and the civil date is written to
// year, month and day.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// 1899-12-30 is 25569 days before 1970-01-01.
constexpr std::int64_t kEpochOffsetDays = 25569;

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
      kEpochOffsetDays;
  // For 06:00:00.000 this gives 21600000 / 86400000 = 0.25, so 1970-01-01 06:00 encodes as 0 +
  // 25569 + 0.25 = 25569.25.
  const double time =
      (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / kMsPerDay;
  return static_cast<double>(days) + time;
}

TCivilTime DecodeDateTime(TDateTime value) {
  // Whole milliseconds since the scale's origin, rounded to the nearest.
  const auto ms = static_cast<std::int64_t>(std::llround(value * kMsPerDay));
  std::int64_t days = ms / kMsPerDay;
  std::int64_t rest = ms % kMsPerDay;
  // C++ division truncates toward zero, so a negative count needs a floor step. For -1 ms, days is
  // 0 and rest is -1, which become -1 and 86399999. That is 1899-12-29 23:59:59.999.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  TCivilTime c;
  CivilFromDays(days - kEpochOffsetDays, c.Year, c.Month, c.Day);
  c.Hour = static_cast<int>(rest / 3600000);
  c.Minute = static_cast<int>(rest / 60000 % 60);
  c.Second = static_cast<int>(rest / 1000 % 60);
  c.Millisecond = static_cast<int>(rest % 1000);
  // 1899-12-30 was a Saturday.
  c.DayOfWeek = static_cast<int>(((days % 7) + 7 + 6) % 7);
  return c;
}

TDateTime SystemTimeToDateTime(const TSystemTime& st) {
  return EncodeDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                        st.wMilliseconds);
}

TSystemTime DateTimeToSystemTime(TDateTime value) {
  const TCivilTime c = DecodeDateTime(value);
  TSystemTime st;
  st.wYear = static_cast<std::uint16_t>(c.Year);
  st.wMonth = static_cast<std::uint16_t>(c.Month);
  st.wDayOfWeek = static_cast<std::uint16_t>(c.DayOfWeek);
  st.wDay = static_cast<std::uint16_t>(c.Day);
  st.wHour = static_cast<std::uint16_t>(c.Hour);
  st.wMinute = static_cast<std::uint16_t>(c.Minute);
  st.wSecond = static_cast<std::uint16_t>(c.Second);
  st.wMilliseconds = static_cast<std::uint16_t>(c.Millisecond);
  return st;
}
