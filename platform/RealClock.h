// The machine's clock: reads CLOCK_REALTIME and the local zone, and sets the
// clock the first way that works: with clock_settime (the program's own
// right, CAP_SYS_TIME); else through the set-time helper, a small program
// beside the executable that alone holds that right (portable installs); else
// by asking the system's time-and-date service over D-Bus, whose authorization
// policy decides (interactively only while a TClockAsk allows it). A
// correction by a small offset is slewed the same first two ways (adjtimex,
// the helper's slew request); the service cannot slew, so there it is a step,
// asked as relative to the service's clock. Installed in main() only.
#pragma once

#include <ctime>
#include <string>

#include "Clock.h"

// The set-time helper's exit statuses.
enum class TSetTimeStatus : int {
  Set = 0,        // the clock was set (a slew request: the slew was started)
  Usage = 1,      // not exactly one argument (or "--slew" and one)
  Malformed = 2,  // not "seconds[.fraction]" (a slew's offset: "[-]seconds[.fraction]")
  NotOwner = 3,   // the caller is not the user who owns the helper file
  TooFar = 4,     // the time is more than MaxStep seconds from the helper's clock
  Refused = 5,    // the system refused to set the clock
  Failed = 6,     // the helper could not read its own clock or file
  TooLarge = 7,   // a slew request of more than 0.5 s (settime::MaxSlewNs)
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
  // The same ways in the same order, each with the offset: a small one is
  // slewed where the way can (not the service), anything else is stepped to
  // the clock read again at that way plus the offset; the service is asked
  // for a relative SetTime, so the time its prompt takes is not lost.
  TClockCorrection CorrectBy(std::int64_t offsetNs) override;

  // How long the time-and-date service may take: a background request, and
  // one that may wait for the user to answer the desktop's prompt (the D-Bus
  // default reply time-out).
  static constexpr int kServiceQuietMs = 3000;
  static constexpr int kServicePromptMs = 25000;

 private:
  bool Refuse(TClockRefusal why);
  // The chain for an absolute time (relative false) or the offset.
  TClockCorrection Apply(bool relative, const timespec& utc, std::int64_t offsetNs);

  std::string helperPath_;
  unsigned ways_;
};

// The helper's one argument for a time: "seconds.nanoseconds" (nine digits).
std::string SetTimeArgument(const timespec& ts);
// The helper's arguments for a slew: "--slew" and the offset as
// "[-]seconds.nanoseconds" (nine digits).
inline constexpr const char* kSlewOption = "--slew";
std::string SlewArgument(std::int64_t offsetNs);
// Runs the helper (argument list, empty environment, no inherited descriptors
// beyond 0-2) and waits at most timeoutMs. Its exit status, or -1 when it could
// not be started, was killed by a signal or did not finish in time (it is killed then).
int RunSetTimeHelper(const std::string& path, const timespec& ts, int timeoutMs);
// The same for a slew request of offsetNs.
int RunSlewHelper(const std::string& path, std::int64_t offsetNs, int timeoutMs);
