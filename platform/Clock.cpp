/*
 * Converts between timespec, nanoseconds and broken-down UTC. It defines a read-only clock that
 * refuses every set and a real clock that steps or slews CLOCK_REALTIME. SystemClockShare returns
 * the installed clock under a mutex, or the read-only clock when none is installed.
 */
#include "Clock.h"

#include <sys/timex.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace {

void ReadUtc(TSystemTime& st) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  st = TimespecToSystemTime(ts);
}

timespec ReadRealtime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

}  // namespace

TSystemTime TimespecToSystemTime(const timespec& ts) {
  TSystemTime st;
  tm t{};
  gmtime_r(&ts.tv_sec, &t);
  st.wYear = static_cast<std::uint16_t>(t.tm_year + 1900);
  st.wMonth = static_cast<std::uint16_t>(t.tm_mon + 1);
  st.wDayOfWeek = static_cast<std::uint16_t>(t.tm_wday);
  st.wDay = static_cast<std::uint16_t>(t.tm_mday);
  st.wHour = static_cast<std::uint16_t>(t.tm_hour);
  st.wMinute = static_cast<std::uint16_t>(t.tm_min);
  st.wSecond = static_cast<std::uint16_t>(t.tm_sec);
  // Time below a millisecond is truncated.
  st.wMilliseconds = static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
  return st;
}

std::int64_t TimespecNs(const timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec NsTimespec(std::int64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  // Division rounds toward zero, so -1 ns first gives tv_nsec -1; the fix-up below turns that into
  // tv_sec -1 and tv_nsec 999999999.
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    --ts.tv_sec;
  }
  return ts;
}

timespec TSystemClock::Now() {
  TSystemTime st;
  // Going through TSystemTime drops everything below a millisecond; both clocks here override Now
  // to read CLOCK_REALTIME directly.
  GetSystemTime(st);
  timespec ts{};
  SystemTimeToTimespec(st, ts);
  return ts;
}

bool TSystemClock::SetTime(const timespec& utc) {
  // Rounded to the nearest millisecond, the unit of SetSystemTime.
  const std::int64_t ms = (TimespecNs(utc) + 500000) / 1000000;
  return SetSystemTime(TimespecToSystemTime(NsTimespec(ms * 1000000)));
}

TClockCorrection TSystemClock::CorrectBy(std::int64_t offsetNs) {
  // Steps the clock by reading Now, adding the offset and setting the sum.
  return SetTime(NsTimespec(TimespecNs(Now()) + offsetNs)) ? TClockCorrection::Stepped
                                                           : TClockCorrection::Refused;
}

int SlewRealClock(std::int64_t offsetNs) {
  timex tx{};
  tx.modes = ADJ_OFFSET_SINGLESHOT;
  tx.offset = static_cast<long>(RoundedMicroseconds(offsetNs));  // singleshot counts in µs
  // adjtimex returns a non-negative clock state on success, reported here as 0; on failure the
  // errno is returned.
  return adjtimex(&tx) < 0 ? errno : 0;
}

namespace {

std::uint32_t ReadZone(TTimeZoneInformation& tz) {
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
  // A negative tm_isdst (unknown) is reported as standard time.
  return local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

// Reads the real clock and zone; refuses to set anything.
class TReadOnlyClock final : public TSystemClock {
 public:
  void GetSystemTime(TSystemTime& st) override { ReadUtc(st); }
  timespec Now() override { return ReadRealtime(); }
  bool ReadsRealtime() override { return true; }
  bool SetSystemTime(const TSystemTime&) override {
    // Every set attempt records NoRight, so callers report missing rights.
    lastRefusal_ = TClockRefusal::NoRight;
    return false;
  }
  bool SetTime(const timespec&) override {
    lastRefusal_ = TClockRefusal::NoRight;
    return false;
  }
  std::uint32_t GetTimeZoneInformation(TTimeZoneInformation& tz) override { return ReadZone(tz); }
};

// Reads and sets the machine's clock.
class TRealClock final : public TSystemClock {
 public:
  void GetSystemTime(TSystemTime& st) override { ReadUtc(st); }
  timespec Now() override { return ReadRealtime(); }
  bool ReadsRealtime() override { return true; }
  bool SetSystemTime(const TSystemTime& st) override {
    timespec ts{};
    if (!SystemTimeToTimespec(st, ts)) {
      lastRefusal_ = TClockRefusal::Other;
      return false;
    }
    return SetTime(ts);
  }
  bool SetTime(const timespec& ts) override {
    if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
      // EPERM means no right to set the clock; any other errno becomes Other.
      lastRefusal_ = errno == EPERM ? TClockRefusal::NoRight : TClockRefusal::Other;
      return false;
    }
    lastRefusal_ = TClockRefusal::None;
    return true;
  }
  TClockCorrection CorrectBy(std::int64_t offsetNs) override {
    // When SlewsOffset rejects the offset, the base class steps the clock instead.
    if (!SlewsOffset(offsetNs)) return TSystemClock::CorrectBy(offsetNs);
    const int error = SlewRealClock(offsetNs);
    lastRefusal_ = error == 0        ? TClockRefusal::None
                   : error == EPERM ? TClockRefusal::NoRight
                                    : TClockRefusal::Other;
    return error == 0 ? TClockCorrection::Slewed : TClockCorrection::Refused;
  }
  std::uint32_t GetTimeZoneInformation(TTimeZoneInformation& tz) override { return ReadZone(tz); }
};

TReadOnlyClock readOnlyClock;
std::mutex installedMutex;
std::shared_ptr<TSystemClock> installed;  // guarded by installedMutex

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool SystemTimeToTimespec(const TSystemTime& st, timespec& out) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (st.wYear < 1970 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1) return false;
  // February gets 29 days only in leap years: 2000 is one, 2100 is not.
  const int monthDays = kDays[st.wMonth - 1] + (st.wMonth == 2 && LeapYear(st.wYear) ? 1 : 0);
  if (st.wDay > monthDays || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999) {
    return false;
  }
  tm t{};
  t.tm_year = st.wYear - 1900;
  t.tm_mon = st.wMonth - 1;
  t.tm_mday = st.wDay;
  t.tm_hour = st.wHour;
  t.tm_min = st.wMinute;
  t.tm_sec = st.wSecond;
  const time_t seconds = timegm(&t);
  // Years before 1970 were rejected above, so -1 here can only be timegm's error.
  if (seconds == static_cast<time_t>(-1)) return false;
  out.tv_sec = seconds;
  out.tv_nsec = static_cast<long>(st.wMilliseconds) * 1000000L;
  return true;
}

TSystemClock& ReadOnlySystemClock() { return readOnlyClock; }

TSystemClock& RealSystemClock() {
  // Built on the first call only.
  static TRealClock clock;
  return clock;
}

std::shared_ptr<TSystemClock> SystemClockShare() {
  std::lock_guard<std::mutex> lock(installedMutex);
  if (installed) return installed;
  // The aliasing constructor with an empty owner yields a pointer that shares and deletes nothing.
  return std::shared_ptr<TSystemClock>(std::shared_ptr<TSystemClock>(), &readOnlyClock);
}

// The share is dropped on return, so the reference is usable only while the clock it names lives;
// the read-only clock lives for the whole run.
TSystemClock& SystemClock() { return *SystemClockShare(); }

void ShareSystemClock(std::shared_ptr<TSystemClock> clock) {
  std::lock_guard<std::mutex> lock(installedMutex);
  // Passing null returns SystemClock to the read-only clock.
  installed = std::move(clock);
}

void SetSystemClock(TSystemClock* clock) {
  // Not owned: a share that deletes nothing.
  ShareSystemClock(clock ? std::shared_ptr<TSystemClock>(std::shared_ptr<TSystemClock>(), clock)
                       : nullptr);
}
