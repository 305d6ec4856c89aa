// Date-time conversions and the texts made from them: no undefined behaviour
// for any double or field value, and every result in range: civil fields
// within their calendar limits and back to the same value, the clock text
// empty outside the years 1..9999, the duration text always "hh:mm:ss" within
// a day, NTP timestamps within their scale and back to the same instant, and
// FormatU changing nothing but its "%u" marks.
#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "locale/Locale.h"
#include "net/Sntpsend.h"
#include "platform/DateTime.h"
#include "platform/LocalFormat.h"

namespace {

constexpr double kMs = 1.0 / 86400000.0;

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int MonthDays(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[m - 1] + (m == 2 && LeapYear(y) ? 1 : 0);
}

void CheckCivil(const TCivilTime& c) {
  FUZZ_CHECK(c.Month >= 1 && c.Month <= 12, "month in range");
  FUZZ_CHECK(c.Day >= 1 && c.Day <= MonthDays(c.Year, c.Month), "day in range");
  FUZZ_CHECK(c.Hour >= 0 && c.Hour <= 23 && c.Minute >= 0 && c.Minute <= 59, "hour, minute");
  FUZZ_CHECK(c.Second >= 0 && c.Second <= 59 && c.Millisecond >= 0 && c.Millisecond <= 999,
             "second, millisecond");
  FUZZ_CHECK(c.DayOfWeek >= 0 && c.DayOfWeek <= 6, "day of week");
}

// "hh:mm:ss" under a day, "<days>d hh:mm:ss" from one day on.
bool IsDuration(std::string t) {
  const std::size_t d = t.find("d ");
  if (d != std::string::npos) {
    if (d == 0 || t.find_first_not_of("0123456789") != d || t[0] == '0') return false;
    t.erase(0, d + 2);
  }
  auto digit = [&t](int i, char max) { return t[i] >= '0' && t[i] <= max; };
  return t.size() == 8 && t[2] == ':' && t[5] == ':' && digit(0, '2') && digit(1, '9') &&
         (t[0] < '2' || t[1] <= '3') && digit(3, '5') && digit(4, '9') && digit(6, '5') &&
         digit(7, '9');
}

void CheckValue(TDateTime v) {
  FUZZ_CHECK(IsDuration(DurationText(v)), "duration text is hh:mm:ss, after the days from one day on");

  const std::string clock = ClockText(v);
  const TDateTime first = EncodeDateTime(1, 1, 1), last = EncodeDateTime(10000, 1, 1);
  if (!(v >= first - 1 && v < last + 1)) FUZZ_CHECK(clock.empty(), "no clock text out of range");
  if (!std::isfinite(v) || std::fabs(v) > 1e7) return;

  // Within some ten thousand years of 1900 the fields make sense and encode back.
  const TCivilTime c = DecodeDateTime(v);
  CheckCivil(c);
  const TDateTime back =
      EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.Millisecond);
  FUZZ_CHECK(std::fabs(back - v) <= 0.5 * kMs + 1e-9, "decoded fields encode to the value");
  if (c.Year >= 1 && c.Year <= 9999) FUZZ_CHECK(!clock.empty(), "clock text for years 1..9999");
  FUZZ_CHECK(clock.size() < 256, "clock text bounded");

  if (c.Year >= 1970 && c.Year <= 9999) {
    timespec ts{};
    FUZZ_CHECK(SystemTimeToTimespec(DateTimeToSystemTime(v), ts), "a valid time converts");
    const double seconds = (back - 25569.0) * 86400.0;
    FUZZ_CHECK(std::fabs(static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9 - seconds) < 0.01,
               "timespec is the same instant");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);

  // Any double, from its bytes.
  double v;
  const auto bytes = in.ConsumeBytes<std::uint8_t>(sizeof v);
  if (bytes.size() == sizeof v) {
    std::memcpy(&v, bytes.data(), sizeof v);
    CheckValue(v);
  }

  // Valid civil fields encode and decode to themselves.
  TCivilTime c;
  c.Year = in.ConsumeIntegralInRange(1, 9999);
  c.Month = in.ConsumeIntegralInRange(1, 12);
  c.Day = in.ConsumeIntegralInRange(1, MonthDays(c.Year, c.Month));
  c.Hour = in.ConsumeIntegralInRange(0, 23);
  c.Minute = in.ConsumeIntegralInRange(0, 59);
  c.Second = in.ConsumeIntegralInRange(0, 59);
  c.Millisecond = in.ConsumeIntegralInRange(0, 999);
  const TCivilTime d = DecodeDateTime(
      EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.Millisecond));
  FUZZ_CHECK(d.Year == c.Year && d.Month == c.Month && d.Day == c.Day && d.Hour == c.Hour &&
                 d.Minute == c.Minute && d.Second == c.Second && d.Millisecond == c.Millisecond,
             "civil fields round trip");

  // Any field values: no undefined behaviour, and an accepted time is a real one.
  TSystemTime st;
  st.wYear = in.ConsumeIntegral<std::uint16_t>();
  st.wMonth = in.ConsumeIntegral<std::uint16_t>();
  st.wDay = in.ConsumeIntegral<std::uint16_t>();
  st.wHour = in.ConsumeIntegral<std::uint16_t>();
  st.wMinute = in.ConsumeIntegral<std::uint16_t>();
  st.wSecond = in.ConsumeIntegral<std::uint16_t>();
  st.wMilliseconds = in.ConsumeIntegral<std::uint16_t>();
  const TDateTime fromFields = SystemTimeToDateTime(st);
  timespec ts{};
  if (SystemTimeToTimespec(st, ts)) {
    const TSystemTime again = DateTimeToSystemTime(fromFields);
    FUZZ_CHECK(again.wYear == st.wYear && again.wMonth == st.wMonth && again.wDay == st.wDay &&
                   again.wHour == st.wHour && again.wMinute == st.wMinute &&
                   again.wSecond == st.wSecond && again.wMilliseconds == st.wMilliseconds,
               "an accepted system time is a real calendar time");
  }

  // NTP timestamps: within 1968..2104 and encoded back to the same instant
  // (each way cuts the fraction to 0.1 ms, the day scale adds its rounding).
  const std::uint32_t seconds = in.ConsumeIntegral<std::uint32_t>();
  const std::uint32_t fraction = in.ConsumeIntegral<std::uint32_t>();
  const TDateTime ts1 = TSNTPSend::DecodeTs(seconds, fraction);
  FUZZ_CHECK(ts1 >= EncodeDateTime(1968, 1, 20) && ts1 <= EncodeDateTime(2104, 2, 27),
             "NTP time within its scale");
  std::uint32_t s2, f2;
  TSNTPSend::EncodeTs(ts1, s2, f2);
  const double apart =
      static_cast<double>(static_cast<std::int32_t>(ntohl(s2) - ntohl(seconds))) +
      (static_cast<double>(ntohl(f2)) - static_cast<double>(ntohl(fraction))) / 4294967296.0;
  FUZZ_CHECK(std::fabs(apart) < 0.0003, "NTP timestamp encodes back to the same instant");

  // FormatU changes only its marks; a text without "%" stays as it is.
  const unsigned a = in.ConsumeIntegral<unsigned>(), b = in.ConsumeIntegral<unsigned>();
  const std::string text = in.ConsumeRemainingBytesAsString();
  const std::string formatted = FormatU(text, a, b);
  FUZZ_CHECK(formatted.size() <= text.size() + 18, "FormatU grows by the numbers only");
  if (text.find('%') == std::string::npos) FUZZ_CHECK(formatted == text, "FormatU without marks");
  return 0;
}
