// The machine's clock: reads CLOCK_REALTIME and the local zone, and sets the
// clock the first way that works: with clock_settime (the program's own
// right, CAP_SYS_TIME); else through the set-time helper, a small program
// beside the executable that alone holds that right (portable installs); else
// by asking the system's time-and-date service over D-Bus, whose authorization
// policy decides (interactively only while a TClockAsk allows it). Installed
// in main() only.
#pragma once

#include <ctime>
#include <string>

#include "Clock.h"

// The set-time helper's exit statuses.
enum class TSetTimeStatus : int {
  Set = 0,        // the clock was set
  Usage = 1,      // not exactly one argument
  Malformed = 2,  // the argument is not "seconds[.fraction]"
  NotOwner = 3,   // the caller is not the user who owns the helper file
  TooFar = 4,     // the time is more than MaxStep seconds from the helper's clock
  Refused = 5,    // the system refused to set the clock
  Failed = 6,     // the helper could not read its own clock or file
};

// The ways TClockWithHelper tries, in this order.
enum TClockWay : unsigned {
  kOwnRight = 1u,  // clock_settime
  kSetTimeHelper = 2u,
  kTimeService = 4u,  // org.freedesktop.timedate1 SetTime
  kEveryWay = kOwnRight | kSetTimeHelper | kTimeService,
};

class TClockWithHelper final : public TSystemClock {
 public:
  // helperPath: the set-time helper to fall back to ("" = none); ways: which
  // of the ways to try (tests leave out the own right).
  explicit TClockWithHelper(std::string helperPath, unsigned ways = kEveryWay);

  void GetSystemTime(TSystemTime& st) override;
  // True only when the clock was set, directly, by the helper or by the service.
  bool SetSystemTime(const TSystemTime& st) override;
  std::uint32_t GetTimeZoneInformation(TTimeZoneInformation& tz) override;
  timespec Now() override { return ReadOnlySystemClock().Now(); }
  bool ReadsRealtime() override { return true; }
  // The same ways as SetSystemTime, to the nanosecond (the time service to the microsecond).
  bool SetTime(const timespec& utc) override;

  // How long the time-and-date service may take: a background request, and
  // one that may wait for the user to answer the desktop's prompt (the D-Bus
  // default reply time-out).
  static constexpr int kServiceQuietMs = 3000;
  static constexpr int kServicePromptMs = 25000;

 private:
  bool Refuse(TClockRefusal why);

  std::string helperPath_;
  unsigned ways_;
};

// The helper's one argument for a time: "seconds.nanoseconds" (nine digits).
std::string SetTimeArgument(const timespec& ts);
// Runs the helper (argument list, empty environment, no inherited descriptors
// beyond 0-2) and waits at most timeoutMs. Its exit status, or -1 when it could
// not be started, was killed by a signal or did not finish in time (it is killed then).
int RunSetTimeHelper(const std::string& path, const timespec& ts, int timeoutMs);
