// SNTP client object: asks one time server for the time over UDP on a socket
// it keeps, through the one exchange of net/TimeQuery.h (the protocol itself
// is net/SntpCore.h), and, when told to, sets the system clock by the offset.
// Beside it the clock functions GetUTTime, SetUTTime, TimeZoneBias and
// TimeZone, all through the clock seam of platform/Clock.h.
//
// Every request carries a fresh random 64-bit value in its transmit timestamp
// (no client clock in the packet); a reply must echo it as its originate
// timestamp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/SntpCore.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"

class TUDPBlockSocket;

// The guard and the setting shared by every sync: with |offsetSeconds| in
// whole milliseconds at most maxSyncDiff, corrects the clock by the offset
// (to the nanosecond) through TSystemClock::CorrectBy: an offset under 0.5 s
// is slewed where the clock can (Slewed), anything else stepped (Set).
// Records TooFar (with the difference) or SetRefused in failure; returns what
// it did.
TClockAction SetClockByOffset(double offsetSeconds, double maxSyncDiff, TSntpFailure& failure);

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

  // One request and the server's answer. True only for an answer that passes
  // CheckSntpReply and ReadSntpSample: a datagram that fails a check is
  // dropped and the wait goes on until Timeout (which also bounds the name's
  // look-up); with no sound answer the result is false, the clock is not set,
  // NTPTime, NTPOffset, NTPDelay, T1..T4, Stratum, Leap and RefId stay as they
  // were, and Failure() gives the most telling rejection seen (or NoAnswer). A sound answer returns true even when the clock was
  // then left alone (too far) or could not be set: LastClockAction and
  // Failure() tell. With SyncTime the clock is set to the local clock, read
  // again just before setting, plus NTPOffset, when |NTPOffset| in whole
  // milliseconds is at most MaxSyncDiff.
  bool GetSNTP();
  // The same exchange as GetSNTP (kept as its own name for callers).
  bool GetNTP();
  // Waits for one broadcast packet without asking; false on time-out, a
  // sender other than TargetHost ("0.0.0.0" takes any sender) or a packet
  // that fails CheckSntpReply (mode 5, no originate to compare); the first
  // packet decides. The offset
  // is the transmit timestamp minus the local clock at receipt.
  bool GetBroadcastNTP();

  // The server's time at T4 (T3 plus half the delay), UTC.
  TDateTime NTPTime() const { return ntpTime_; }
  // ((T2 - T1) + (T3 - T4)) / 2 and (T4 - T1) - (T3 - T2), in seconds.
  double NTPOffset() const { return sample_.Offset; }
  double NTPDelay() const { return sample_.Delay; }
  // The last sound answer to the nanosecond.
  const TSntpSample& Sample() const { return sample_; }
  // The four timestamps of the last sound answer (UTC date-times): T1 the
  // local clock at sending, T2 the server's receipt, T3 its transmission, T4
  // the local clock at receipt.
  TDateTime T1() const { return t1_; }
  TDateTime T2() const { return t2_; }
  TDateTime T3() const { return t3_; }
  TDateTime T4() const { return t4_; }
  // Fields of the last sound answer.
  int Stratum() const { return sample_.Stratum; }
  int Leap() const { return sample_.Leap; }
  std::uint32_t RefId() const { return sample_.RefId; }  // the four bytes read in network order

  TClockAction LastClockAction() const { return lastClockAction_; }
  // Why the last operation gave no time or did not set the clock (None: it did what was asked).
  const TSntpFailure& Failure() const { return failure_; }
  // The random value the last request carried in its transmit timestamp.
  std::uint64_t RequestTransmit() const { return requestTransmit_; }
  TUDPBlockSocket& Sock() { return *sock_; }

  // The datagram the last operation received (empty when none), and the first
  // 48 bytes of the last answer long enough to be examined.
  const std::string& RawAnswer() const { return rawAnswer_; }
  const TNTPPacket& Reply() const { return reply_; }

  // The two words exactly as they stand in the packet (network order). Seconds
  // with the high bit set count from 1900, the others from 2036-02-07 06:28:16
  // UTC (the next NTP era), so the scale runs from 1968 to 2104.
  static TDateTime DecodeTs(std::uint32_t seconds, std::uint32_t fraction);
  // Seconds since 1900 modulo 2^32 and the fraction (kept to 0.0001 s; the
  // exchange itself keeps timestamps whole, see net/SntpCore.h).
  static void EncodeTs(TDateTime value, std::uint32_t& seconds, std::uint32_t& fraction);

 private:
  std::unique_ptr<TUDPBlockSocket> sock_;
  TDateTime ntpTime_ = 0;
  TSntpSample sample_;
  TDateTime t1_ = 0, t2_ = 0, t3_ = 0, t4_ = 0;
  TClockAction lastClockAction_ = TClockAction::None;
  TSntpFailure failure_;
  std::uint64_t requestTransmit_ = 0;
  std::string rawAnswer_;
  TNTPPacket reply_{};

  void Begin();                 // clears the action and the failure
  bool Fail(TSntpFault fault);  // records the fault; false
  void Take(const TSntpSample& sample);  // a sound answer: its times, and the guarded set
};

TDateTime GetUTTime();            // the system's UTC (to the clock's resolution)
TDateTime UnixNsToDateTime(std::int64_t ns);
bool SetUTTime(TDateTime value);  // true when the clock was set
std::int32_t TimeZoneBias();      // minutes to add to UTC for local time
std::string TimeZone();           // "+hhmm" / "-hhmm"
TDateTime LocalNow();             // GetUTTime() plus the current bias
