// The time protocol without any I/O: the request's bytes, the checks a reply
// must pass, and the offset and delay of a sound reply from its four
// timestamps. Local times come in as nanoseconds since 1970; the server's
// timestamps are kept as they travel (32 bits of seconds, 32 of fraction), and
// every difference is taken in that fixed-point form, so nothing is lost below
// the microsecond. Every path that reads a time server's packet (the plain
// exchange of net/TimeQuery.h, and the authenticated one of net/Nts.h) uses
// these same rules.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

// One NTP packet as it travels: 48 bytes, multi-byte fields in network order.
using TNTPPacket = std::array<std::uint8_t, 48>;

// What the last operation did to the clock.
enum class TClockAction {
  None,     // nothing asked (SyncTime off, or no answer accepted)
  Set,      // the clock was stepped to the time
  TooFar,   // left alone: the difference was over MaxSyncDiff
  Refused,  // the system (or the set-time helper) refused to set it
  Slewed,   // the clock is being slewed to the time (an offset under 0.5 s)
};

// Whether the action corrected the clock (stepped or slewed it).
constexpr bool ClockCorrected(TClockAction action) {
  return action == TClockAction::Set || action == TClockAction::Slewed;
}

// Why an operation gave no usable time or did not set the clock. The reply
// checks come in the order CheckSntpReply applies them.
enum class TSntpFault {
  None,               // a sound answer (and, when asked, the clock was set)
  NameNotResolved,    // the server's name has no address (Detail: the resolver's words)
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
  NotReady,           // kiss code INIT or STEP: the server has no time to give yet
  RootDistance,       // root delay / 2 + root dispersion above kMaxRootDistance
  NegativeDelay,      // the round trip comes out negative beyond the clocks' resolution
  TransmitBeforeEra,  // the transmit time lies before 1900-01-01 00:00:00 UTC
};

// The outcome of one operation or one reply check.
struct TSntpFailure {
  TSntpFault Fault = TSntpFault::None;
  std::string KissCode;           // KissOfDeath, NotReady: the reference id as four printable characters
  std::int64_t DifferenceMs = 0;  // TooFar: the server's time minus the local clock, whole ms
  TClockRefusal Refusal = TClockRefusal::None;  // SetRefused: why, as the clock seam said
  std::uint16_t Port = 0;  // NoAnswer: the port asked (0: not known)
  std::string Detail;      // NameNotResolved: the resolver's words ("" when none)

  bool Failed() const { return Fault != TSntpFault::None; }
};

// The mode of a server's reply and of a broadcast packet.
inline constexpr std::uint8_t kNtpModeServer = 4;
inline constexpr std::uint8_t kNtpModeBroadcast = 5;
// The largest root distance (seconds) of a server whose time is taken.
inline constexpr double kMaxRootDistance = 1.5;

// An NTP timestamp as it travels: seconds since the start of its era in the
// high 32 bits, the fraction of a second (in 1/2^32 s) in the low 32.
using TNtpStamp = std::uint64_t;

// A local time (ns since 1970) as an NTP timestamp, and back: an NTP
// timestamp names a moment in every era, and the one nearest nearNs is meant.
TNtpStamp NtpStampFromUnixNs(std::int64_t ns);
std::int64_t UnixNsFromNtpStamp(TNtpStamp stamp, std::int64_t nearNs);
// a - b in seconds, for two stamps less than 68 years apart (across an era's end too).
double NtpStampDiff(TNtpStamp a, TNtpStamp b);

// The request: 48 bytes, first byte 0x1B (version 3, client), everything else
// zero but the transmit timestamp, which carries `transmit` (a random value:
// the reply must echo it, and it tells nothing about the client's clock).
TNTPPacket SntpRequest(std::uint64_t transmit);
// A fresh random value for a request's transmit timestamp, never zero.
std::uint64_t NewRequestTransmit();

// Checks one received datagram, as it arrived, against the rules for a usable
// time: at least 48 bytes, the allowed mode, version 1 to 4, the originate
// timestamp equal to expectedOriginate (nullopt: no request was sent, as for a
// broadcast), not a kiss-o'-death (stratum 0; INIT and STEP read as NotReady),
// synchronized (leap indicator not 3, stratum 1 to 15), a root distance of at
// most kMaxRootDistance, and present timestamps (the receive timestamp only
// where a request was sent; the transmit timestamp's seconds not zero). Pure:
// looks at nothing but its arguments.
TSntpFailure CheckSntpReply(std::string_view datagram,
                            std::optional<std::uint64_t> expectedOriginate,
                            std::uint8_t allowedMode);

// The timestamps and fields of a sound reply, and what follows from them.
struct TSntpSample {
  std::int64_t T1Ns = 0, T4Ns = 0;  // local clock at sending and at receipt, ns since 1970
  TNtpStamp T2 = 0, T3 = 0;         // the server's receipt and transmission
  double Offset = 0;                // ((T2 - T1) + (T3 - T4)) / 2, seconds
  double Delay = 0;                 // (T4 - T1) - (T3 - T2), seconds
  std::int64_t ServerNs = 0;        // the server's time at T4 (T4 + Offset), ns since 1970
  int Stratum = 0;
  int Leap = 0;
  std::uint32_t RefId = 0;  // the four bytes read in network order
  double RootDelay = 0, RootDispersion = 0;  // seconds
  int Precision = 0;                          // log2 seconds, as the server states it
};

// Reads a datagram that passed CheckSntpReply into a sample, with T1 and T4
// the local clock at sending and receipt (for a broadcast both the receipt;
// its receive time is then taken to be its transmit time). Refuses a transmit
// time before 1900 (TransmitBeforeEra) and a round trip below minus
// resolutionNs plus the server's stated precision (NegativeDelay). Pure.
TSntpFailure ReadSntpSample(std::string_view datagram, std::int64_t t1Ns, std::int64_t t4Ns,
                            std::int64_t resolutionNs, bool broadcast, TSntpSample& out);

// How much a rejection tells about the server: a datagram that passed more of
// the checks tells more (one that echoes the request came from the server
// asked; one that is not even an NTP reply may come from anyone). The reason
// shown after a wait with no sound answer is the highest seen.
int RejectionWeight(TSntpFault fault);
