// SNTP client: asks one time server for the time over UDP, turns the answer's
// transmit timestamp into a date-time (UTC) and, when told to, sets the system
// clock from it. Beside it the clock functions GetUTTime, SetUTTime,
// TimeZoneBias and TimeZone, all through the clock seam of platform/Clock.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/DateTime.h"

class TUDPBlockSocket;

// One NTP packet as it travels: 48 bytes, multi-byte fields in network order.
using TNTPPacket = std::array<std::uint8_t, 48>;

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

  // One request and the server's answer (at least 48 bytes, content unchecked);
  // false when none came within Timeout or it was short.
  bool GetSNTP();
  // As GetSNTP, with the answer validated and NTPOffset/NTPDelay computed;
  // false also when the answer is not a usable server reply.
  bool GetNTP();
  // Waits for one packet without asking; false on time-out, a short packet or
  // a sender other than TargetHost ("0.0.0.0" takes any sender).
  bool GetBroadcastNTP();

  TDateTime NTPTime() const { return ntpTime_; }
  double NTPOffset() const { return ntpOffset_; }
  double NTPDelay() const { return ntpDelay_; }
  TClockAction LastClockAction() const { return lastClockAction_; }
  TUDPBlockSocket& Sock() { return *sock_; }

  // The datagram the last operation received (empty when none), and the first
  // 48 bytes of the last answer long enough to be examined.
  const std::string& RawAnswer() const { return rawAnswer_; }
  const TNTPPacket& Reply() const { return reply_; }

  // The two words exactly as they stand in the packet (network order). Seconds
  // with the high bit set count from 1900, the others from 2036-02-07 06:28:16
  // UTC (the next NTP era), so the scale runs from 1968 to 2104.
  static TDateTime DecodeTs(std::uint32_t seconds, std::uint32_t fraction);
  // Seconds since 1900 modulo 2^32 and the fraction (kept to 0.0001 s).
  static void EncodeTs(TDateTime value, std::uint32_t& seconds, std::uint32_t& fraction);

 private:
  std::unique_ptr<TUDPBlockSocket> sock_;
  TDateTime ntpTime_ = 0;
  double ntpOffset_ = 0;
  double ntpDelay_ = 0;
  TClockAction lastClockAction_ = TClockAction::None;
  std::string rawAnswer_;
  TNTPPacket reply_{};
  std::uint8_t replyLeap_ = 0;
  std::uint8_t replyVersion_ = 0;
  std::uint8_t replyMode_ = 0;

  void Prepare();                              // bind once, record the destination
  void Exchange(const TNTPPacket& request);    // drop stale datagrams, send, wait
  bool CopyReply();                            // false when the answer is under 48 bytes
  void GuardedSet(TDateTime reference);        // sets the clock when close enough
};

TDateTime GetUTTime();            // the system's UTC to the millisecond
bool SetUTTime(TDateTime value);  // true when the clock was set
std::int32_t TimeZoneBias();      // minutes to add to UTC for local time
std::string TimeZone();           // "+hhmm" / "-hhmm"
TDateTime LocalNow();             // GetUTTime() plus the current bias
