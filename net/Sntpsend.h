// SNTP client: asks one time server for the time over UDP, checks that the
// answer is a sound server reply to this very request, estimates the offset of
// the local clock from the four timestamps and, when told to, sets the system
// clock by that offset. Beside it the clock functions GetUTTime, SetUTTime,
// TimeZoneBias and TimeZone, all through the clock seam of platform/Clock.h.
//
// Every request carries a fresh random 64-bit value in its transmit timestamp
// (no client clock in the packet); a reply must echo it as its originate
// timestamp. The reply checks are one pure function, CheckSntpReply, so that
// any other path that reads a time server's packet applies the same rules.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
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

// Why an operation gave no usable time or did not set the clock. The reply
// checks come in the order CheckSntpReply applies them.
enum class TSntpFault {
  None,               // a sound answer (and, when asked, the clock was set)
  NameNotResolved,    // the server's name has no address (none of the bound one's family)
  NoAnswer,           // nothing acceptable arrived within Timeout, or the receive failed
  Short,              // the datagram is shorter than 48 bytes
  NotServerReply,     // the mode is not the one allowed (4, or 5 for a broadcast)
  BadVersion,         // the version is not 1 to 4
  OriginateMismatch,  // the originate timestamp is not this request's transmit value
  KissOfDeath,        // stratum 0: the server sends a kiss code, never a time
  Unsynchronized,     // leap indicator 3 or stratum above 15
  ZeroTimestamp,      // the receive or transmit timestamp is zero
  TooFar,             // sound, but more than MaxSyncDiff away: the clock was left alone
  SetRefused,         // sound and close enough, but the clock could not be set
};

// The outcome of one operation or one reply check.
struct TSntpFailure {
  TSntpFault Fault = TSntpFault::None;
  std::string KissCode;           // KissOfDeath: the reference id as four printable characters
  std::int64_t DifferenceMs = 0;  // TooFar: the server's time minus the local clock, whole ms
  TClockRefusal Refusal = TClockRefusal::None;  // SetRefused: why, as the clock seam said

  bool Failed() const { return Fault != TSntpFault::None; }
};

// The mode of a server's reply and of a broadcast packet.
inline constexpr std::uint8_t kNtpModeServer = 4;
inline constexpr std::uint8_t kNtpModeBroadcast = 5;

// Checks one received datagram, as it arrived, against the rules for a usable
// time: at least 48 bytes, the allowed mode, version 1 to 4, the originate
// timestamp equal to expectedOriginate (nullopt: no request was sent, as for a
// broadcast), not a kiss-o'-death (stratum 0), synchronized (leap indicator
// not 3, stratum 1 to 15), and non-zero timestamps (the receive timestamp
// only where a request was sent). Timestamps are 64-bit values read in
// network order. Pure: looks at nothing but its arguments.
TSntpFailure CheckSntpReply(std::string_view datagram,
                            std::optional<std::uint64_t> expectedOriginate,
                            std::uint8_t allowedMode);

// The guard and the setting shared by every sync: with |offsetSeconds| in
// whole milliseconds at most maxSyncDiff, sets the clock to the clock read
// again now plus the offset. Records TooFar (with the difference) or
// SetRefused in failure; returns what it did.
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
  // CheckSntpReply: an answer that fails a check returns false (callers treat
  // false as "no time"), never sets the clock and leaves NTPTime, NTPOffset,
  // NTPDelay, T1..T4, Stratum, Leap and RefId as they were; Failure() says
  // which check failed. A sound answer returns true even when the clock was
  // then left alone (too far) or could not be set: LastClockAction and
  // Failure() tell. With SyncTime the clock is set to the local clock, read
  // again just before setting, plus NTPOffset, when |NTPOffset| in whole
  // milliseconds is at most MaxSyncDiff.
  bool GetSNTP();
  // The same exchange as GetSNTP (kept as its own name for callers).
  bool GetNTP();
  // Waits for one broadcast packet without asking; false on time-out, a
  // sender other than TargetHost ("0.0.0.0" takes any sender) or a packet
  // that fails CheckSntpReply (mode 5, no originate to compare). The offset
  // is the transmit timestamp minus the local clock at receipt.
  bool GetBroadcastNTP();

  // The server's time at T4 (T3 plus half the delay), UTC.
  TDateTime NTPTime() const { return ntpTime_; }
  // ((T2 - T1) + (T3 - T4)) / 2 and (T4 - T1) - (T3 - T2), in seconds.
  double NTPOffset() const { return ntpOffset_; }
  double NTPDelay() const { return ntpDelay_; }
  // The four timestamps of the last sound answer (UTC date-times): T1 the
  // local clock at sending, T2 the server's receipt, T3 its transmission, T4
  // the local clock at receipt.
  TDateTime T1() const { return t1_; }
  TDateTime T2() const { return t2_; }
  TDateTime T3() const { return t3_; }
  TDateTime T4() const { return t4_; }
  // Fields of the last sound answer.
  int Stratum() const { return stratum_; }
  int Leap() const { return leap_; }
  std::uint32_t RefId() const { return refId_; }  // the four bytes read in network order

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
  // Seconds since 1900 modulo 2^32 and the fraction (kept to 0.0001 s).
  static void EncodeTs(TDateTime value, std::uint32_t& seconds, std::uint32_t& fraction);

 private:
  std::unique_ptr<TUDPBlockSocket> sock_;
  TDateTime ntpTime_ = 0;
  double ntpOffset_ = 0;
  double ntpDelay_ = 0;
  TDateTime t1_ = 0, t2_ = 0, t3_ = 0, t4_ = 0;
  int stratum_ = 0;
  int leap_ = 0;
  std::uint32_t refId_ = 0;
  TClockAction lastClockAction_ = TClockAction::None;
  TSntpFailure failure_;
  std::uint64_t requestTransmit_ = 0;
  std::string rawAnswer_;
  TNTPPacket reply_{};

  void Begin();                 // clears the action and the failure
  bool Fail(TSntpFault fault);  // records the fault; false
  bool Accept(const TSntpFailure& check, TDateTime t1, TDateTime t4, bool broadcast);
  void GuardedSet();  // sets the clock by the offset when close enough
};

TDateTime GetUTTime();            // the system's UTC to the millisecond
bool SetUTTime(TDateTime value);  // true when the clock was set
std::int32_t TimeZoneBias();      // minutes to add to UTC for local time
std::string TimeZone();           // "+hhmm" / "-hhmm"
TDateTime LocalNow();             // GetUTTime() plus the current bias
