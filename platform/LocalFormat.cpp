#include "LocalFormat.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace {

struct TFormats {
  locale_t loc = nullptr;  // the user's LC_TIME (names of months and AM/PM)
  std::string date;
  std::string time;
};

// Copies a strftime format without its zone conversions (%Z, %z, with any
// flags or modifiers) and the blanks in front of them. seconds tells whether
// the format shows seconds (%S, %T, %r).
std::string WithoutZone(const std::string& format, bool& seconds) {
  std::string out;
  seconds = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    std::size_t j = i + 1;
    while (j < format.size() && std::string_view("_-0^#").find(format[j]) != std::string_view::npos)
      ++j;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) ++j;
    if (j >= format.size()) break;  // a dangling '%' is dropped
    const char conv = format[j];
    if (conv == 'Z' || conv == 'z') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    } else {
      if (conv == 'S' || conv == 'T' || conv == 'r') seconds = true;
      out.append(format, i, j - i + 1);
    }
    i = j;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The two formats as ClockText uses them: zone names dropped, and a time of
// day without seconds replaced by hours, minutes and seconds.
void SetFormats(TFormats& f, const char* date, const char* time) {
  bool unused = false;
  f.date = WithoutZone(date && *date ? date : "%m/%d/%y", unused);
  bool seconds = false;
  f.time = WithoutZone(time ? time : "", seconds);
  if (!seconds) f.time = "%H:%M:%S";
}

TFormats ReadLocale() {
  TFormats f;
  f.loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (!f.loc) f.loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  SetFormats(f, f.loc ? nl_langinfo_l(D_FMT, f.loc) : nullptr,
             f.loc ? nl_langinfo_l(T_FMT, f.loc) : nullptr);
  return f;
}

TFormats& Formats() {
  static TFormats formats = ReadLocale();
  return formats;
}

}  // namespace

void SetClockFormats(const std::string& dateFormat, const std::string& timeFormat) {
  TFormats& f = Formats();
  if (dateFormat.empty() && timeFormat.empty()) {
    SetFormats(f, f.loc ? nl_langinfo_l(D_FMT, f.loc) : nullptr,
               f.loc ? nl_langinfo_l(T_FMT, f.loc) : nullptr);
  } else {
    SetFormats(f, dateFormat.c_str(), timeFormat.c_str());
  }
}

std::string ClockText(TDateTime value) {
  if (!std::isfinite(value)) return {};
  const TCivilTime c = DecodeDateTime(value);
  if (c.Year < 1 || c.Year > 9999) return {};

  tm t{};
  t.tm_year = c.Year - 1900;
  t.tm_mon = c.Month - 1;
  t.tm_mday = c.Day;
  t.tm_hour = c.Hour;
  t.tm_min = c.Minute;
  t.tm_sec = c.Second;
  t.tm_wday = c.DayOfWeek;
  t.tm_yday =
      static_cast<int>(EncodeDateTime(c.Year, c.Month, c.Day) - EncodeDateTime(c.Year, 1, 1));
  t.tm_isdst = -1;

  const TFormats& formats = Formats();
  const std::string format = formats.date + " " + formats.time;
  char buffer[256];
  const std::size_t n = formats.loc
                            ? strftime_l(buffer, sizeof buffer, format.c_str(), &t, formats.loc)
                            : strftime(buffer, sizeof buffer, format.c_str(), &t);
  return std::string(buffer, n);
}

std::string DurationText(double days) {
  if (!std::isfinite(days)) return "00:00:00";
  constexpr std::int64_t kMsPerDay = 86400000;
  // Rounded to the millisecond first, then split into whole days and the rest.
  const double ms = std::round(std::fabs(days) * kMsPerDay);
  // A product past the double range comes from a value far above 2^53, which
  // is a whole number of days.
  if (!std::isfinite(ms)) return "00:00:00";
  const double wholeDays = std::floor(ms / static_cast<double>(kMsPerDay));
  const auto rest = static_cast<std::int64_t>(std::fmod(ms, static_cast<double>(kMsPerDay)));
  const int seconds = static_cast<int>(rest / 1000);
  char buffer[400];  // room for every whole number of days a double can hold
  if (wholeDays >= 1.0) {
    std::snprintf(buffer, sizeof buffer, "%.0fd %02d:%02d:%02d", wholeDays, seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  }
  return buffer;
}
