// Date-time values: a double counting days since 1899-12-30 00:00, the
// fraction being the time of day (day 2 is 1900-01-01). This module is the only
// place that converts between that scale and civil dates and times.
#pragma once

#include "Clock.h"

using TDateTime = double;

struct TCivilTime {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  int DayOfWeek = 6;  // 0 = Sunday
};

// Civil date and time (proleptic Gregorian) to a date-time.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
// A date-time to civil date and time, the time of day rounded to the nearest millisecond.
TCivilTime DecodeDateTime(TDateTime value);

TDateTime SystemTimeToDateTime(const TSystemTime& st);
TSystemTime DateTimeToSystemTime(TDateTime value);  // time of day rounded to the millisecond
