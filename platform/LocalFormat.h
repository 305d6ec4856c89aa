// Display texts of date-times: the user's short date and time with seconds,
// taken from LC_TIME through the C library (read once), and durations shown
// as hh:mm:ss (with the days before them from one day on) whatever the locale.
#pragma once

#include <string>

#include "DateTime.h"

// The date in the locale's short date format, one blank, the time of day with
// seconds and without a zone name (UTF-8, or whatever character set the locale
// uses). The value is rounded to the millisecond and shown to the second.
// A value outside the years 1..9999 gives "".
std::string ClockText(TDateTime value);

// The magnitude of a difference of date-times (days) as "hh:mm:ss", two digits
// each, rounded to the millisecond and cut to the second; from one day on the
// whole days come first ("1096d 06:03:12").
std::string DurationText(double days);

// Test seam: strftime formats to use in place of the locale's date and time
// formats, treated as those are (zone dropped, seconds ensured); "" for both
// returns to the locale's.
void SetClockFormats(const std::string& dateFormat, const std::string& timeFormat);
