// The one way the program asks a time server: the tray's syncs, "Get time",
// "Adjust clock", a typed name, the server test and tidewell-sntp all run
// AskTimeServer. It parses the server's name (platform/ServerName.h), resolves
// it by the one address policy, opens its own socket, sends the request of
// net/SntpCore.h, reads the clock at sending and at arrival (the kernel's
// arrival stamp where the socket gives one), drops every datagram that fails
// a check and waits on for a sound one, and sets the clock by the offset when
// asked. An authenticated query goes to the NTS client of net/Nts.h instead,
// never to a plain query. One Timeout bounds the whole query, name look-up
// included, and the cancellation handle ends every wait.
//
// A query owns everything it touches: asking N servers at once is N calls,
// each on a thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/Nts.h"
#include "net/SntpCore.h"
#include "platform/DateTime.h"

class TCancel;
class TUDPBlockSocket;
class TSystemClock;

struct TTimeQuery {
  // As typed or stored: a host name, an IPv4 address or an IPv6 address
  // (bare, or in brackets when a port follows), optionally ":port".
  std::string Server;
  std::string Port = "ntp";  // a plain query's port when Server names none
  bool Nts = false;          // authenticated time only (the key exchange port unless named)
  int Timeout = 5000;        // ms for the whole query; -1 waits without limit
  double MaxSyncDiff = 3600.0;
  bool SyncTime = false;  // set the clock from a sound answer (within MaxSyncDiff)
  // Plain: requests sent one after the other on the query's socket, each
  // after a sound answer to the one before and kBurstGapMs after it, each
  // further one waited for at most kBurstWaitMs (all within Timeout); the
  // answer with the least delay is kept. The burst ends at the first request
  // that gets no sound answer (a kiss code included). NTS: one request.
  int Burst = 1;
};

inline constexpr int kBurstGapMs = 200;
inline constexpr int kBurstWaitMs = 600;

struct TTimeAnswer {
  bool Ok = false;       // a sound (over NTS: authentic) answer was taken
  std::string Host;      // the server's host, as the name gives it
  std::string Address;   // the address asked; "" when none was
  std::uint16_t Port = 0;  // the port asked (over NTS: the time server's once a request went out, else the key exchange's)
  bool Nts = false;
  TNtsFailure NtsFailure = TNtsFailure::None;
  // Plain: why no time came or the clock was not set. NTS: the reply check an
  // authentic answer failed (BadReply), or the clock guard's word.
  TSntpFailure Failure;
  // The sound answer.
  TSntpSample Sample;
  TDateTime NTPTime = 0;  // the server's time at receipt, UTC
  TClockAction ClockAction = TClockAction::None;
};

// Asks one server once, as query says; blocks until the answer, the end of
// Timeout or the cancellation handle (null: none).
TTimeAnswer AskTimeServer(const TTimeQuery& query, const TCancel* cancel = nullptr);

// Asks several servers at once (platform/Parallel.h), at most width at a time,
// each query within its own Timeout. The answers come in the order of the
// queries; nullopt for one that did not end before cancel fired (not begun,
// or cut short). answered, when given, runs on the asking thread of each
// query as soon as its answer is there (from several threads at once: it
// guards what it shares), and not for a query cut short.
using TAnswered = std::function<void(std::size_t index, const TTimeAnswer& answer)>;
std::vector<std::optional<TTimeAnswer>> AskTimeServers(const std::vector<TTimeQuery>& queries,
                                                       std::size_t width, const TCancel* cancel,
                                                       const TAnswered& answered = {});

// When a query must end: Timeout from its start.
class TDeadline {
 public:
  explicit TDeadline(int timeoutMs)
      : unlimited_(timeoutMs < 0),
        end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(unlimited_ ? 0 : timeoutMs)) {}
  // Milliseconds left (rounded up), 0 once past; -1 for no limit.
  int RemainingMs() const;

 private:
  bool unlimited_;
  std::chrono::steady_clock::time_point end_;
};

// How finely the clock of the seam is read, in ns: what a negative round trip
// may come to without being an error (a second for a clock that is not
// CLOCK_REALTIME, which may stand still while the server works).
std::int64_t ClockResolutionNs(TSystemClock& clock);

// When the datagram just read on sock arrived, ns since 1970: the kernel's
// stamp where the socket gave one and the clock is CLOCK_REALTIME itself,
// else the clock now.
std::int64_t ArrivalNs(const TUDPBlockSocket& sock, TSystemClock& clock);

// The plain exchange on a socket already pointed at the server (port: the
// port it goes to, named in a NoAnswer): one request carrying transmit, then
// datagrams are read until one passes CheckSntpReply and ReadSntpSample or the
// deadline passes. A sound one fills sample and gives None; otherwise the most
// telling rejection seen, or NoAnswer. lastDatagram: the last one read.
TSntpFailure ExchangeSntp(TUDPBlockSocket& sock, std::uint16_t port, const TDeadline& deadline,
                          std::uint64_t transmit, TSntpSample& sample, std::string& lastDatagram);
