// The display texts of the time page: the locale's clock text, the duration
// of a difference, and the server's UTC taken to local time.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "dialogs/Options.h"
#include "platform/DateTime.h"
#include "platform/LocalFormat.h"

namespace {

// One millisecond as a fraction of a day, since a TDateTime counts days: a day has 86400000 ms.
constexpr double kMs = 1.0 / 86400000.0;

// The constructor sets the clock formats and the destructor passes two empty strings. The check
// after the loop in the second test expects the locale's own formats to apply again once a guard
// is gone.
struct ClockFormats {
  ClockFormats(const char* date, const char* time) { SetClockFormats(date, time); }
  ~ClockFormats() { SetClockFormats("", ""); }
};

// The fraction of a second is cut, but the value is first rounded to the millisecond. For example,
// 23:59:59.999 plus 0.6 ms rounds to 24:00:00.000, which is the next day at midnight. With %y the
// year 2100 shows as 00.
TEST(ClockText, LocaleDateAndTimeCutToTheSecond) {
  // The tests run in C.UTF-8: %m/%d/%y and %H:%M:%S.
  struct Row {
    const char* name;
    TDateTime value;
    const char* text;
  } rows[] = {
      {"whole second", EncodeDateTime(2003, 6, 26, 16, 11, 20), "06/26/03 16:11:20"},
      {"fraction is cut", EncodeDateTime(2003, 6, 26, 16, 11, 20, 999), "06/26/03 16:11:20"},
      {"rounded to the ms first", EncodeDateTime(2003, 6, 26, 23, 59, 59, 999) + 0.6 * kMs,
       "06/27/03 00:00:00"},
      {"year 2100", EncodeDateTime(2100, 2, 28, 0, 0, 1), "02/28/00 00:00:01"},
  };
  // The row's name goes into the failure message, so a failing row can be told apart.
  for (const Row& r : rows) EXPECT_EQ(ClockText(r.value), r.text) << r.name;
}

TEST(ClockText, FormatsDropTheZoneAndAlwaysShowSeconds) {
  struct Row {
    const char* date;
    const char* time;
    const char* text;
  } rows[] = {
      {"%d.%m.%Y", "%H:%M:%S", "26.06.2003 16:11:20"},
      {"%m/%d/%Y", "%I:%M:%S %p", "06/26/2003 04:11:20 PM"},
      {"%d.%m.%Y", "%H:%M:%S %Z", "26.06.2003 16:11:20"},  // zone name dropped
      {"%d.%m.%Y", "%T %z", "26.06.2003 16:11:20"},        // numeric zone dropped
      {"%Y-%m-%d", "%H:%M", "2003-06-26 16:11:20"},        // no seconds: added
  };
  for (const auto& r : rows) {
    // The guard lives for a single pass, so each row starts from the formats it sets and the
    // locale's formats are back before the final check.
    ClockFormats formats(r.date, r.time);
    // The 400 ms shows that, whatever the time format, the fraction is dropped and the seconds
    // stay.
    EXPECT_EQ(ClockText(EncodeDateTime(2003, 6, 26, 16, 11, 20, 400)), r.text)
        << r.date << " " << r.time;
  }
  EXPECT_EQ(ClockText(EncodeDateTime(2003, 6, 26, 16, 11, 20)), "06/26/03 16:11:20")
      << "back to the locale's formats";
}

// DurationText takes a signed count of days and shows its magnitude. Whole days appear as "Nd "
// only from one full day on, after rounding to the millisecond.
TEST(DurationText, HoursMinutesSecondsWithTheDaysBeforeThemFromOneDayOn) {
  constexpr double kSecond = 1.0 / 86400.0;
  struct Row {
    const char* name;
    double days;
    const char* text;
  } rows[] = {
      {"zero", 0.0, "00:00:00"},
      {"seconds are cut, not rounded", 2.4 * kSecond, "00:00:02"},
      {"negative shows its magnitude", -3 * kSecond, "00:00:03"},
      {"just under a second", 999 * kMs, "00:00:00"},
      {"25 hours", 25.0 / 24.0, "1d 01:00:00"},
      {"one day less half a ms rounds up to a whole day", 1.0 - 0.4 * kMs, "1d 00:00:00"},
      {"longest within a day", 86399999 * kMs, "23:59:59"},
      // Scaled to milliseconds these pass the double range; any double that
      // large is a whole number of days.
      {"whole days too many to count in ms", 3e300, "00:00:00"},
      {"largest double, negative", -std::numeric_limits<double>::max(), "00:00:00"},
      {"exactly one day", 1.0, "1d 00:00:00"},
      {"a server years off", 1096.0 + (6 * 3600 + 3 * 60 + 12.7) * kSecond, "1096d 06:03:12"},
      {"years behind shows the magnitude", -(1096.0 + 3 * kSecond), "1096d 00:00:03"},
  };
  // Each row is reported by its name on failure.
  for (const Row& r : rows) EXPECT_EQ(DurationText(r.days), r.text) << r.name;
}

// A zone of a sign and four digits moves the time by that offset, and the result is cut to the
// whole second. For example, 14:11:20.700 at +0200 gives 16:11:20, and at -0530 it gives 08:41:20.
TEST(ServerTimeToLocal, ZoneOffsetOnTheWholeSecond) {
  // The 700 ms in the UTC time is dropped in every expected local time.
  const TDateTime utc = EncodeDateTime(2003, 6, 26, 14, 11, 20, 700);
  struct Row {
    const char* name;
    TDateTime utc;
    const char* zone;
    TDateTime local;
  } rows[] = {
      {"+0200", utc, "+0200", EncodeDateTime(2003, 6, 26, 16, 11, 20)},
      {"-0530", utc, "-0530", EncodeDateTime(2003, 6, 26, 8, 41, 20)},
      {"+0000", utc, "+0000", EncodeDateTime(2003, 6, 26, 14, 11, 20)},
      {"over midnight", utc, "+1000", EncodeDateTime(2003, 6, 27, 0, 11, 20)},
      {"ms rounding reaches the next second",
       EncodeDateTime(2003, 6, 26, 14, 11, 20, 999) + 0.6 * kMs, "+0100",
       EncodeDateTime(2003, 6, 26, 15, 11, 21)},
      {"malformed zone counts as UTC", utc, "0200", EncodeDateTime(2003, 6, 26, 14, 11, 20)},
      {"short zone counts as UTC", utc, "+02", EncodeDateTime(2003, 6, 26, 14, 11, 20)},
  };
  for (const Row& r : rows) {
    // The tolerance of 0.1 ms absorbs the rounding of double day fractions.
    EXPECT_NEAR(TfrmOptions::ServerTimeToLocal(r.utc, r.zone), r.local, 0.1 * kMs) << r.name;
  }
}

}  // namespace
