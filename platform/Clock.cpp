#include "Clock.h"

#include <ctime>

namespace {

// Reads the real clock and zone; refuses to set anything.
class TReadOnlyClock final : public TSystemClock {
 public:
  void GetSystemTime(TSystemTime& st) override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    gmtime_r(&ts.tv_sec, &t);
    st.wYear = static_cast<std::uint16_t>(t.tm_year + 1900);
    st.wMonth = static_cast<std::uint16_t>(t.tm_mon + 1);
    st.wDayOfWeek = static_cast<std::uint16_t>(t.tm_wday);
    st.wDay = static_cast<std::uint16_t>(t.tm_mday);
    st.wHour = static_cast<std::uint16_t>(t.tm_hour);
    st.wMinute = static_cast<std::uint16_t>(t.tm_min);
    st.wSecond = static_cast<std::uint16_t>(t.tm_sec);
    st.wMilliseconds = static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
  }

  bool SetSystemTime(const TSystemTime&) override { return false; }

  std::uint32_t GetTimeZoneInformation(TTimeZoneInformation& tz) override {
    tzset();  // so a changed TZ is seen
    const time_t now = time(nullptr);
    tm local{};
    if (!localtime_r(&now, &local)) {
      tz = {};
      return TIME_ZONE_ID_UNKNOWN;
    }
    // tm_gmtoff already holds daylight saving when it is in force; report it
    // all as Bias so that Bias + the zone-id's extra bias is the full offset.
    tz.Bias = static_cast<std::int32_t>(-local.tm_gmtoff / 60);
    tz.StandardBias = 0;
    tz.DaylightBias = 0;
    return local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
  }
};

TReadOnlyClock readOnlyClock;
TSystemClock* installed = nullptr;

}  // namespace

TSystemClock& SystemClock() { return installed ? *installed : readOnlyClock; }

void SetSystemClock(TSystemClock* clock) { installed = clock; }
