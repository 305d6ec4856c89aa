// A clock for tests: reads a fixed time (or the real time plus an offset),
// a chosen zone, and records every request to set it without touching the
// machine's clock. Main.cpp installs one before any test runs. A query on a
// worker thread may read and set it while the GUI thread reads it; tests
// look at the fields themselves only while no query runs.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/Clock.h"
#include "platform/DateTime.h"

class TFakeClock final : public TSystemClock {
 public:
  void GetSystemTime(TSystemTime& st) override;
  bool SetSystemTime(const TSystemTime& st) override;
  std::uint32_t GetTimeZoneInformation(TTimeZoneInformation& tz) override;
  // A fixed clock to the millisecond; else the machine's clock to the nanosecond.
  timespec Now() override;
  bool ReadsRealtime() override;
  // With Slews, an offset SlewsOffset allows is slewed (recorded in
  // SlewRequests; a fixed clock stays where it is, as a slew only bends the
  // clock over time); anything else is stepped as the default does.
  TClockCorrection CorrectBy(std::int64_t offsetNs) override;

  // Fixed UTC; std::nullopt follows the machine's clock (read only).
  std::optional<TSystemTime> Fixed;
  // Zone to report; std::nullopt reports the process's real zone (TZ).
  std::optional<TTimeZoneInformation> Zone;
  std::uint32_t ZoneId = TIME_ZONE_ID_STANDARD;
  // Whether set requests succeed; an accepted request also moves a fixed clock.
  bool AllowSet = true;
  // The cause a refused request reports (LastRefusal).
  TClockRefusal Refusal = TClockRefusal::NoRight;
  // Whether small offsets are slewed, as the real clock does where it may. Off
  // (the default), every correction is a step, as by a clock that cannot slew.
  bool Slews = false;
  std::vector<TSystemTime> SetRequests;
  std::vector<std::int64_t> SlewRequests;  // the offsets slewed, ns
  // The machine's UTC at each set request, to tell how far the requested time
  // was from a server's time at that moment.
  std::vector<TDateTime> SetMoments;

  void Reset();

 private:
  std::mutex mutex_;
};

// The fake installed for the whole test binary.
TFakeClock& FakeClock();
