#include "net/TimeQuery.h"

#include <cmath>
#include <ctime>

#include "net/Sntpsend.h"
#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/Parallel.h"
#include "platform/ServerName.h"
#include "platform/UdpSocket.h"

namespace {


TSntpFailure NoAnswer(std::uint16_t port) {
  TSntpFailure failure;
  failure.Fault = TSntpFault::NoAnswer;
  failure.Port = port;
  return failure;
}

TTimeAnswer AskWithNts(const TTimeQuery& query, const TCancel* cancel) {
  TTimeAnswer answer;
  answer.Nts = true;
  std::string host;
  std::uint16_t port = TNtsClient::kKeyExchangePort;
  SplitNtsHost(query.Server, host, port);
  answer.Host = host;
  answer.Port = port;
  TNtsClient nts;
  nts.TargetHost = query.Server;
  nts.Timeout = query.Timeout;
  nts.MaxSyncDiff = query.MaxSyncDiff;
  nts.SyncTime = query.SyncTime;
  nts.Cancel = cancel;
  answer.NtsFailure = nts.GetNTP();
  answer.Address = nts.ServerAddress();
  // Once a request went out, the port is the time server's, not the key exchange's.
  if (!answer.Address.empty()) answer.Port = nts.ServerPort();
  answer.Failure = nts.SntpFailure();
  answer.ClockAction = nts.LastClockAction();
  answer.Ok = answer.NtsFailure == TNtsFailure::None;
  if (answer.Ok) {
    answer.NTPTime = nts.NTPTime();
    answer.Sample = nts.Sample();
  }
  return answer;
}

// The pause before a burst's next request: kBurstGapMs, datagrams that come
// meanwhile dropped. False when the deadline leaves no room for the request,
// or the socket ends the wait (cancelled, failing).
bool PauseBetweenRequests(TUDPBlockSocket& sock, const TDeadline& deadline) {
  const TDeadline gap(kBurstGapMs);
  for (;;) {
    const int left = gap.RemainingMs();
    const int overall = deadline.RemainingMs();
    if (overall >= 0 && overall <= left) return false;
    if (left == 0) return true;
    sock.RecvPacket(left);
    if (sock.LastError() != 0 && sock.LastError() != TUDPBlockSocket::ErrConnReset &&
        sock.LastError() != TUDPBlockSocket::ErrTimedOut)
      return false;
  }
}

}  // namespace

// How finely the clock is read: what a negative round trip may come to
// without being an error. A clock of the seam that is not CLOCK_REALTIME
// (read to the millisecond, or standing still as a fixed clock does) may not
// move at all while the server works: a second is allowed for it.
std::int64_t ClockResolutionNs(TSystemClock& clock) {
  if (!clock.ReadsRealtime()) return 1000000000;
  timespec res{};
  if (clock_getres(CLOCK_REALTIME, &res) != 0) return 1000;
  return TimespecNs(res);
}

// When the datagram just read arrived: the kernel's stamp where the socket
// gave one and the clock in use is CLOCK_REALTIME itself, else the clock now.
std::int64_t ArrivalNs(const TUDPBlockSocket& sock, TSystemClock& clock) {
  const timespec& stamp = sock.LastArrival();
  if ((stamp.tv_sec != 0 || stamp.tv_nsec != 0) && clock.ReadsRealtime()) return TimespecNs(stamp);
  return TimespecNs(clock.Now());
}

int TDeadline::RemainingMs() const {
  if (unlimited_) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

TSntpFailure ExchangeSntp(TUDPBlockSocket& sock, std::uint16_t port, const TDeadline& deadline,
                          std::uint64_t transmit, TSntpSample& sample, std::string& lastDatagram) {
  // Held for the exchange: a query the program let go at its end may still be in it.
  const std::shared_ptr<TSystemClock> share = SystemClockShare();
  TSystemClock& clock = *share;
  const std::int64_t resolution = ClockResolutionNs(clock);
  const TNTPPacket request = SntpRequest(transmit);
  // A late answer to an earlier query still queued carries that query's
  // transmit value: the originate check drops it like any stray datagram.
  const std::int64_t t1 = TimespecNs(clock.Now());
  if (sock.SendBuffer(request.data(), static_cast<int>(request.size())) == 0) return NoAnswer(port);
  TSntpFailure telling = NoAnswer(port);
  for (;;) {
    std::string datagram = sock.RecvPacket(deadline.RemainingMs());
    // A zero-length datagram is one more stray one; a time-out, the
    // cancellation or a failing socket ends the wait.
    if (sock.LastError() != 0 && sock.LastError() != TUDPBlockSocket::ErrConnReset) break;
    const std::int64_t t4 = ArrivalNs(sock, clock);
    lastDatagram = std::move(datagram);
    TSntpFailure check = CheckSntpReply(lastDatagram, transmit, kNtpModeServer);
    if (!check.Failed()) check = ReadSntpSample(lastDatagram, t1, t4, resolution, false, sample);
    if (!check.Failed()) return check;
    if (RejectionWeight(check.Fault) > RejectionWeight(telling.Fault)) telling = check;
  }
  return telling;
}

TTimeAnswer AskTimeServer(const TTimeQuery& query, const TCancel* cancel) {
  if (query.Nts) return AskWithNts(query, cancel);
  const TDeadline deadline(query.Timeout);
  TTimeAnswer answer;
  const TServerAddress name = QueryAddress(query.Server, query.Port);
  answer.Host = name.Host;
  answer.Port = TUDPBlockSocket::ResolvePort(name.Port);
  const TResolved resolved = ResolveServerHost(name.Host, deadline.RemainingMs(), cancel);
  if (!resolved.Ok()) {
    answer.Failure.Fault = TSntpFault::NameNotResolved;
    answer.Failure.Detail = resolved.Reason;
    return answer;
  }
  answer.Address = TUDPBlockSocket::AddressText(resolved.First());

  TUDPBlockSocket sock;
  sock.CreateSocket();
  sock.SetCancel(cancel);
  sock.ConnectAddress(resolved.First(), answer.Port);
  std::string datagram;
  answer.Failure = sock.LastError() != 0
                       ? NoAnswer(answer.Port)
                       : ExchangeSntp(sock, answer.Port, deadline, NewRequestTransmit(),
                                      answer.Sample, datagram);
  if (answer.Failure.Failed()) return answer;
  for (int sent = 1; sent < query.Burst; ++sent) {
    if (!PauseBetweenRequests(sock, deadline)) break;
    TSntpSample next;
    const int remaining = deadline.RemainingMs();
    const TDeadline wait(remaining < 0 ? kBurstWaitMs : std::min(remaining, kBurstWaitMs));
    if (ExchangeSntp(sock, answer.Port, wait, NewRequestTransmit(), next, datagram).Failed()) break;
    if (next.Delay < answer.Sample.Delay) answer.Sample = next;
  }
  answer.Ok = true;
  answer.NTPTime = UnixNsToDateTime(answer.Sample.ServerNs);
  if (query.SyncTime) {
    answer.ClockAction = SetClockByOffset(answer.Sample.Offset, query.MaxSyncDiff, answer.Failure);
  }
  return answer;
}

std::vector<std::optional<TTimeAnswer>> AskTimeServers(const std::vector<TTimeQuery>& queries,
                                                       std::size_t width, const TCancel* cancel,
                                                       const TAnswered& answered) {
  std::vector<std::optional<TTimeAnswer>> answers(queries.size());
  // Each task writes only its own slot; RunEach's join publishes them all.
  RunEach(queries.size(), width, cancel, [&](std::size_t i) {
    TTimeAnswer answer = AskTimeServer(queries[i], cancel);
    if (cancel && cancel->Cancelled()) return;
    if (answered) answered(i, answer);
    answers[i] = std::move(answer);
  });
  return answers;
}
