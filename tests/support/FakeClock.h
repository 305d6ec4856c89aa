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

  // Fixed UTC; std::nullopt follows the machine's clock (read only).
  std::optional<TSystemTime> Fixed;
  // Zone to report; std::nullopt reports the process's real zone (TZ).
  std::optional<TTimeZoneInformation> Zone;
  std::uint32_t ZoneId = TIME_ZONE_ID_STANDARD;
  // Whether set requests succeed; an accepted request also moves a fixed clock.
  bool AllowSet = true;
  // The cause a refused request reports (LastRefusal).
  TClockRefusal Refusal = TClockRefusal::NoRight;
  std::vector<TSystemTime> SetRequests;
  // The machine's UTC at each set request, to tell how far the requested time
  // was from a server's time at that moment.
  std::vector<TDateTime> SetMoments;

  void Reset();

 private:
  std::mutex mutex_;
};

// The fake installed for the whole test binary.
TFakeClock& FakeClock();
