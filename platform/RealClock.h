// The machine's clock: reads CLOCK_REALTIME and the local zone, and sets the
// clock with clock_settime. When the system refuses (the program holds no
// CAP_SYS_TIME) the request goes to the set-time helper, a small program
// beside the executable that alone holds that right. Installed in main() only.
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

class TClockWithHelper final : public TSystemClock {
 public:
  // helperPath: the set-time helper to fall back to ("" = none).
  explicit TClockWithHelper(std::string helperPath);

  void GetSystemTime(TSystemTime& st) override;
  // True only when the clock was set, directly or by the helper.
  bool SetSystemTime(const TSystemTime& st) override;
  std::uint32_t GetTimeZoneInformation(TTimeZoneInformation& tz) override;

 private:
  std::string helperPath_;
};

// The helper's one argument for a time: "seconds.nanoseconds" (nine digits).
std::string SetTimeArgument(const timespec& ts);
// Runs the helper (argument list, empty environment, no inherited descriptors
// beyond 0-2) and waits at most timeoutMs. Its exit status, or -1 when it could
// not be started, was killed by a signal or did not finish in time (it is killed then).
int RunSetTimeHelper(const std::string& path, const timespec& ts, int timeoutMs);
