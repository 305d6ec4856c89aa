/*
 * Implements the test clock: every reader answers from Fixed or Zone when those are set and from
 * the read-only real clock otherwise. Requests to set or slew are recorded and answered according
 * to AllowSet and Refusal, all under mutex_, so a worker thread and the GUI thread can use the
 * clock at once.
 */
#include "support/FakeClock.h"

#include <ctime>

namespace {
// The read-only clock reads the real time and zone for us. (Asking for it must
// not go through SetSystemClock: that would uninstall the fake.)
TSystemClock& RealReader() { return ReadOnlySystemClock(); }
}  // namespace

void TFakeClock::GetSystemTime(TSystemTime& st) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Fixed) {
    st = *Fixed;
    return;
  }
  RealReader().GetSystemTime(st);
}

timespec TFakeClock::Now() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (Fixed) {
    timespec ts{};
    SystemTimeToTimespec(*Fixed, ts);
    return ts;
  }
  // The real clock is read without the lock, since it needs none of these fields.
  lock.unlock();
  return RealReader().Now();
}

bool TFakeClock::ReadsRealtime() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !Fixed;
}

bool TFakeClock::SetSystemTime(const TSystemTime& st) {
  std::lock_guard<std::mutex> lock(mutex_);
  SetRequests.push_back(st);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The seconds since the Unix epoch become days, shifted by 25569 onto the TDateTime scale; 86400
  // s gives 25570.0.
  SetMoments.push_back(25569.0 + (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9) / 86400.0);
  lastRefusal_ = AllowSet ? TClockRefusal::None : Refusal;
  if (!AllowSet) return false;
  // An accepted request moves a fixed clock only; one that follows the real clock stays as it is.
  if (Fixed) Fixed = st;
  return true;
}

TClockCorrection TFakeClock::CorrectBy(std::int64_t offsetNs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Slews && SlewsOffset(offsetNs)) {
      SlewRequests.push_back(offsetNs);
      lastRefusal_ = AllowSet ? TClockRefusal::None : Refusal;
      return AllowSet ? TClockCorrection::Slewed : TClockCorrection::Refused;
    }
  }
  // Anything not slewed goes to the base class's correction, after the lock is released.
  return TSystemClock::CorrectBy(offsetNs);
}

std::uint32_t TFakeClock::GetTimeZoneInformation(TTimeZoneInformation& tz) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Zone) {
    tz = *Zone;
    return ZoneId;
  }
  return RealReader().GetTimeZoneInformation(tz);
}

void TFakeClock::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  Fixed.reset();
  Zone.reset();
  ZoneId = TIME_ZONE_ID_STANDARD;
  AllowSet = true;
  Refusal = TClockRefusal::NoRight;
  lastRefusal_ = TClockRefusal::None;
  SetInteractive(false);
  Slews = false;
  SetRequests.clear();
  SlewRequests.clear();
  SetMoments.clear();
}

TFakeClock& FakeClock() {
  static TFakeClock clock;
  return clock;
}
