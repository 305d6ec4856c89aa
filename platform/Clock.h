// The system clock seam: reading and setting the clock in UTC and reading the
// local zone offset. Production installs the real clock in main(); test
// binaries install a fake, so no test can reach the real clock setter.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>

struct TSystemTime {
  std::uint16_t wYear = 0;
  std::uint16_t wMonth = 0;      // 1..12
  std::uint16_t wDayOfWeek = 0;  // 0 = Sunday
  std::uint16_t wDay = 0;        // 1..31
  std::uint16_t wHour = 0;
  std::uint16_t wMinute = 0;
  std::uint16_t wSecond = 0;
  std::uint16_t wMilliseconds = 0;
};

// UTC = local time + bias, all in minutes.
struct TTimeZoneInformation {
  std::int32_t Bias = 0;
  std::int32_t StandardBias = 0;
  std::int32_t DaylightBias = 0;
};

inline constexpr std::uint32_t TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr std::uint32_t TIME_ZONE_ID_STANDARD = 1;
inline constexpr std::uint32_t TIME_ZONE_ID_DAYLIGHT = 2;

// Why a request to set the clock was refused.
enum class TClockRefusal {
  None,           // not refused: the last request set the clock (or none was made)
  NoRight,        // the program may not, no helper could, and no time service took it
  NotAuthorized,  // the system's time service: the desktop's authorization policy said no
  AutomaticSync,  // the system's time service: automatic time synchronization is on
  Other,          // any other failure (an invalid time, an error of the service)
};

// A correction smaller than this (either way) is slewed where the clock can:
// the clock runs a little faster or slower until it has made up the offset,
// so it never jumps. Anything larger is stepped.
inline constexpr std::int64_t kSlewLimitNs = 500000000;  // 0.5 s
// Whether an offset (ns to add to the clock) is small enough to be slewed.
constexpr bool SlewsOffset(std::int64_t offsetNs) {
  return offsetNs > -kSlewLimitNs && offsetNs < kSlewLimitNs;
}

// How a correction of the clock by an offset went.
enum class TClockCorrection {
  Refused,  // nothing changed (LastRefusal says why)
  Stepped,  // the clock was set to the corrected time at once
  Slewed,   // the clock is being brought to the corrected time gradually
};

class TSystemClock {
 public:
  virtual ~TSystemClock() = default;
  // Current UTC to the millisecond.
  virtual void GetSystemTime(TSystemTime& st) = 0;
  // Sets the clock from UTC; false when the system (or the set-time helper, or
  // the system's time service) refused. Sets LastRefusal either way.
  virtual bool SetSystemTime(const TSystemTime& st) = 0;
  // Fills the biases; returns TIME_ZONE_ID_STANDARD, _DAYLIGHT or _UNKNOWN.
  virtual std::uint32_t GetTimeZoneInformation(TTimeZoneInformation& tz) = 0;
  // Current UTC as seconds and nanoseconds since 1970. The default reads
  // GetSystemTime, so a clock that only has that one reads to the millisecond.
  virtual timespec Now();
  // True when Now reads CLOCK_REALTIME itself: a kernel timestamp of that
  // clock (a datagram's arrival) then stands for a reading of this one.
  virtual bool ReadsRealtime() { return false; }
  // Sets the clock from UTC to the nanosecond. The default rounds to the
  // millisecond and calls SetSystemTime.
  virtual bool SetTime(const timespec& utc);
  // Corrects the clock by offsetNs (the server's time minus this clock's).
  // The default steps: SetTime(Now() + offset). A clock that can slew slews
  // an offset that SlewsOffset allows. Sets LastRefusal either way.
  virtual TClockCorrection CorrectBy(std::int64_t offsetNs);

  // Why the last SetSystemTime returned false; None after one that set the clock.
  TClockRefusal LastRefusal() const { return lastRefusal_; }
  // Whether requests to set the clock may ask the user to authorize them (the
  // desktop may show a password prompt). Off unless a TClockAsk says otherwise:
  // background synchronizations never prompt.
  bool Interactive() const { return interactive_; }
  void SetInteractive(bool on) { interactive_ = on; }

 protected:
  TClockRefusal lastRefusal_ = TClockRefusal::None;

 private:
  // Set on the GUI thread around a request that a worker thread carries out.
  std::atomic<bool> interactive_{false};
};

// The machine's clock for reading only: every request to set it is refused.
TSystemClock& ReadOnlySystemClock();
// The machine's clock: reads with clock_gettime and the zone with
// localtime_r, sets with clock_settime(CLOCK_REALTIME) and slews with
// SlewRealClock (refused, for instance, without CAP_SYS_TIME). The program
// itself installs the clock of RealClock.h, which also falls back to the
// set-time helper.
TSystemClock& RealSystemClock();
// Starts slewing CLOCK_REALTIME by offsetNs (to the microsecond) with the
// process's own right: adjtimex with ADJ_OFFSET_SINGLESHOT, the kernel's
// adjtime, which bends the clock by 0.5 ms a second until the offset is made
// up and replaces whatever such a slew had left. 0, or the errno (EPERM
// without CAP_SYS_TIME).
int SlewRealClock(std::int64_t offsetNs);
// A UTC calendar time as seconds since 1970; false when a field is out of range.
bool SystemTimeToTimespec(const TSystemTime& st, timespec& out);
// Seconds since 1970 as a UTC calendar time, cut to the millisecond.
TSystemTime TimespecToSystemTime(const timespec& ts);
// A time as nanoseconds since 1970, and back.
std::int64_t TimespecNs(const timespec& ts);
timespec NsTimespec(std::int64_t ns);
// Nanoseconds as whole microseconds, rounded to the nearest (halves away from zero).
constexpr std::int64_t RoundedMicroseconds(std::int64_t ns) {
  return (ns + (ns < 0 ? -500 : 500)) / 1000;
}

// The clock in use. Until one is installed this is a clock that reads the real
// time and zone but refuses every request to set it.
TSystemClock& SystemClock();
// The clock in use, shared: a call that may outlive the installation (a
// request to set the clock on a worker thread that the program let go at its
// end) holds this, so the clock stays while the call uses it.
std::shared_ptr<TSystemClock> SystemClockShare();
// Installs a clock (nullptr returns to the read-only default), shared.
void ShareSystemClock(std::shared_ptr<TSystemClock> clock);
// Installs a clock that is not owned: the caller keeps it alive for as long as
// any call may use it (tests).
void SetSystemClock(TSystemClock* clock);

// For its lifetime, whether the installed clock's set requests may ask the
// user to authorize them (see TSystemClock::Interactive); the old value comes
// back at the end. "Adjust clock" asks with true, the background
// synchronizations with false.
class TClockAsk {
 public:
  explicit TClockAsk(bool interactive) : clock_(SystemClock()), previous_(clock_.Interactive()) {
    clock_.SetInteractive(interactive);
  }
  ~TClockAsk() { clock_.SetInteractive(previous_); }
  TClockAsk(const TClockAsk&) = delete;
  TClockAsk& operator=(const TClockAsk&) = delete;

 private:
  TSystemClock& clock_;
  bool previous_;
};
