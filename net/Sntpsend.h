// SNTP client: asks one time server for the time over UDP, turns the answer's
// transmit timestamp into a date-time (UTC) and, when told to, sets the system
// clock from it. Beside it the clock functions GetUTTime, SetUTTime,
// TimeZoneBias and TimeZone, all through the clock seam of platform/Clock.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/DateTime.h"

class TUDPBlockSocket;

// What the last operation did to the clock.
enum class TClockAction {
  None,     // nothing asked (SyncTime off, or no answer accepted)
  Set,      // the clock was set
  TooFar,   // left alone: the difference was over MaxSyncDiff
  Refused,  // the system (or the set-time helper) refused to set it
};

class TSNTPSend {
 public:
  // Throws std::runtime_error when no UDP socket can be created.
  TSNTPSend();
  ~TSNTPSend();
  TSNTPSend(const TSNTPSend&) = delete;
  TSNTPSend& operator=(const TSNTPSend&) = delete;

  std::string TargetHost = "localhost";
  std::string TargetPort = "ntp";
  std::string IPInterface = "0.0.0.0";
  int Timeout = 5000;  // ms; -1 waits without limit
  double MaxSyncDiff = 3600.0;
  bool SyncTime = false;

  bool GetSNTP();
  bool GetNTP();
  bool GetBroadcastNTP();

  TDateTime NTPTime() const { return ntpTime_; }
  double NTPOffset() const { return ntpOffset_; }
  double NTPDelay() const { return ntpDelay_; }
  TClockAction LastClockAction() const { return lastClockAction_; }
  TUDPBlockSocket& Sock() { return *sock_; }

  // The two words exactly as they stand in the packet (network order).
  static TDateTime DecodeTs(std::uint32_t seconds, std::uint32_t fraction);
  static void EncodeTs(TDateTime value, std::uint32_t& seconds, std::uint32_t& fraction);

 private:
  std::unique_ptr<TUDPBlockSocket> sock_;
  TDateTime ntpTime_ = 0;
  double ntpOffset_ = 0;
  double ntpDelay_ = 0;
  TClockAction lastClockAction_ = TClockAction::None;
  // (private helpers and the packet fields are the implementation's)
};

TDateTime GetUTTime();            // the system's UTC to the millisecond
bool SetUTTime(TDateTime value);  // true when the clock was set
std::int32_t TimeZoneBias();      // minutes to add to UTC for local time
std::string TimeZone();           // "+hhmm" / "-hhmm"
TDateTime LocalNow();             // GetUTTime() plus the current bias
