/*
 * Checks the conversion between day-count values and civil date and time. A table of values is
 * decoded field by field and encoded back. A TSystemTime makes a round trip. TSystemTime values
 * are turned into timespecs, including inputs that must be refused.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "platform/DateTime.h"

namespace {

// One row holds a day count and the civil time it must decode to. A count of 0.0 is 1899-12-30,
// each whole unit is a day, and the fraction is the time of day. DayOfWeek counts Sunday as 0, so
// the origin is 6 and 1970-01-01 is 4.
struct CivilCase {
  const char* name;
  TDateTime value;
  TCivilTime civil;  // Year, Month, Day, Hour, Minute, Second, Millisecond, DayOfWeek
};

TEST(DateTime, CivilTable) {
  // The last two rows show that decoding rounds to the nearest millisecond. A point 0.4 ms before
  // day 45000 becomes its midnight, and 0.4996 s after it becomes 500 ms.
  const CivilCase cases[] = {
      {"origin", 0.0, {1899, 12, 30, 0, 0, 0, 0, 6}},
      {"1900-01-01", 2.0, {1900, 1, 1, 0, 0, 0, 0, 1}},
      {"1900 is no leap year", 61.0, {1900, 3, 1, 0, 0, 0, 0, 4}},
      {"Unix epoch", 25569.0, {1970, 1, 1, 0, 0, 0, 0, 4}},
      {"2000 is a leap year", 36585.5, {2000, 2, 29, 12, 0, 0, 0, 2}},
      {"end of the first NTP era", 2.0 + 4294967295.0 / 86400, {2036, 2, 7, 6, 28, 15, 0, 4}},
      {"2100-03-01", 73110.0, {2100, 3, 1, 0, 0, 0, 0, 1}},
      {"rounds up into the next day", 45000.0 - 0.0004 / 86400, {2023, 3, 15, 0, 0, 0, 0, 3}},
      {"keeps milliseconds", 45000.0 + 0.4996 / 86400, {2023, 3, 15, 0, 0, 0, 500, 3}},
  };
  for (const auto& c : cases) {
    const TCivilTime got = DecodeDateTime(c.value);
    EXPECT_EQ(got.Year, c.civil.Year) << c.name;
    EXPECT_EQ(got.Month, c.civil.Month) << c.name;
    EXPECT_EQ(got.Day, c.civil.Day) << c.name;
    EXPECT_EQ(got.Hour, c.civil.Hour) << c.name;
    EXPECT_EQ(got.Minute, c.civil.Minute) << c.name;
    EXPECT_EQ(got.Second, c.civil.Second) << c.name;
    EXPECT_EQ(got.Millisecond, c.civil.Millisecond) << c.name;
    EXPECT_EQ(got.DayOfWeek, c.civil.DayOfWeek) << c.name;
    // And back: whole milliseconds encode to the same value.
    const TCivilTime& v = c.civil;
    // The tolerance is one millisecond in days, so the 0.4996 s row still matches after encoding
    // from 500 ms.
    EXPECT_NEAR(EncodeDateTime(v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second, v.Millisecond),
                c.value, 0.001 / 86400)
        << c.name;
  }
}

TEST(DateTime, SystemTimeRoundTrip) {
  const TSystemTime st = DateTimeToSystemTime(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999));
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 2);
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wDayOfWeek, 4);
  EXPECT_EQ(st.wMilliseconds, 999);
  // This compares exactly, not within a tolerance, because the TSystemTime carries whole
  // milliseconds.
  EXPECT_EQ(SystemTimeToDateTime(st), EncodeDateTime(2024, 2, 29, 23, 59, 59, 999));
}

TEST(Clock, SystemTimeToTimespec) {
  struct Case {
    const char* name;
    TSystemTime st;  // wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds
    bool ok;
    time_t seconds;
    long nanoseconds;
  };
  // In the May row, 2024-05-01 12:00 UTC is 1714564800 s after the epoch, and 250 ms becomes
  // 250000000 ns.
  const Case cases[] = {
      {"epoch", {1970, 1, 4, 1, 0, 0, 0, 0}, true, 0, 0},
      {"a May noon", {2024, 5, 3, 1, 12, 0, 0, 250}, true, 1714564800, 250000000},
      {"leap day", {2024, 2, 4, 29, 0, 0, 0, 0}, true, 1709164800, 0},
      {"no leap day", {2023, 2, 3, 29, 0, 0, 0, 0}, false, 0, 0},
      {"month 13", {2024, 13, 0, 1, 0, 0, 0, 0}, false, 0, 0},
      {"day 0", {2024, 1, 0, 0, 0, 0, 0, 0}, false, 0, 0},
      {"hour 24", {2024, 1, 0, 1, 24, 0, 0, 0}, false, 0, 0},
      {"millisecond 1000", {2024, 1, 0, 1, 0, 0, 0, 1000}, false, 0, 0},
      {"before 1970", {1900, 1, 1, 1, 0, 0, 0, 0}, false, 0, 0},
  };
  for (const auto& c : cases) {
    // Starting at -1 means that a success which never wrote the fields fails the check.
    timespec ts{-1, -1};
    EXPECT_EQ(SystemTimeToTimespec(c.st, ts), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(ts.tv_sec, c.seconds) << c.name;
      EXPECT_EQ(ts.tv_nsec, c.nanoseconds) << c.name;
    }
  }
}

}  // namespace
