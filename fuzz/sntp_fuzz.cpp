// SNTP answers: a loopback server answers each request with the fuzz bytes,
// after a sound decoy answer from another port. The result follows the reply
// checks (written out here once more, and CheckSntpReply agrees with them),
// and the clock seam is set only from an answer that passes them, from the
// server asked, by the offset that answer gives, and only within the guard;
// an answer past the guard leaves the clock alone and says by how much.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FuzzCheck.h"
#include "net/Sntpsend.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"

namespace {

const TDateTime kNow = EncodeDateTime(2026, 12, 17, 8, 0, 0, 0);

// Always kNow; records every time it is asked to set, and takes it.
class TFakeClock final : public TSystemClock {
 public:
  std::vector<TDateTime> sets;
  void GetSystemTime(TSystemTime& st) override { st = DateTimeToSystemTime(kNow); }
  bool SetSystemTime(const TSystemTime& st) override {
    sets.push_back(SystemTimeToDateTime(st));
    return true;
  }
  std::uint32_t GetTimeZoneInformation(TTimeZoneInformation& tz) override {
    tz = {};
    return TIME_ZONE_ID_UNKNOWN;
  }
};

int BoundLoopbackSocket(std::uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::abort();
  }
  port = ntohs(a.sin_port);
  return fd;
}

std::uint32_t Be32(const std::string& p, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(p[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[at + 2])) << 8 |
         static_cast<unsigned char>(p[at + 3]);
}

std::uint64_t Be64(const std::string& p, std::size_t at) {
  return static_cast<std::uint64_t>(Be32(p, at)) << 32 | Be32(p, at + 4);
}

// An NTP timestamp as seconds from kNow, in the era nearest kNow (2026: era 0
// until 2036), all 32 fraction bits kept.
double SecondsFromNow(const std::string& p, std::size_t at) {
  const double now = (kNow - EncodeDateTime(1900, 1, 1)) * 86400.0;
  double t = Be32(p, at) + Be32(p, at + 4) / 4294967296.0;
  if (t - now < -2147483648.0) t += 4294967296.0;
  return t - now;
}

// The server's receive time less its transmit time as the round trip reckons
// it: the difference of the two timestamps in 32.32 two's complement, whatever
// eras each seems to lie in when read on its own.
double ReceiveLessTransmit(const std::string& p) {
  return static_cast<double>(static_cast<std::int64_t>(Be64(p, 32) - Be64(p, 40))) / 4294967296.0;
}

std::string AnswerAt(TDateTime t) {
  std::string p(48, '\0');
  p[0] = 0x24;  // leap 0, version 4, server
  p[1] = 2;
  const double seconds = (t - EncodeDateTime(1900, 1, 1)) * 86400.0;
  const auto s = htonl(static_cast<std::uint32_t>(seconds));
  for (std::size_t at : {32u, 40u}) std::memcpy(&p[at], &s, 4);
  return p;
}

// The loopback server: answers every request with the decoy from its second
// socket, then with the current reply from its own. Unless told not to, both
// carry the request's transmit value as their originate timestamp, as a real
// server's answer does, so that the reply checks have more to judge than that.
class TServer {
 public:
  TServer() {
    fd_ = BoundLoopbackSocket(port_);
    decoyFd_ = BoundLoopbackSocket(decoyPort_);
    std::thread([this] { Run(); }).detach();
  }
  std::uint16_t Port() const { return port_; }
  void SetReply(std::string reply, std::string decoy, bool echo) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
    decoy_ = std::move(decoy);
    echo_ = echo;
    request_.clear();
  }
  // The last request and the reply as sent to it.
  std::string Request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
  }
  std::string Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reply_;
  }

 private:
  void Run() {
    char buffer[512];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      request_.assign(buffer, static_cast<std::size_t>(n));
      if (echo_ && request_.size() >= 48) {
        if (reply_.size() >= 32) reply_.replace(24, 8, request_, 40, 8);
        decoy_.replace(24, 8, request_, 40, 8);
      }
      const auto* to = reinterpret_cast<const sockaddr*>(&from);
      sendto(decoyFd_, decoy_.data(), decoy_.size(), 0, to, len);
      sendto(fd_, reply_.data(), reply_.size(), 0, to, len);
    }
  }
  int fd_ = -1, decoyFd_ = -1;
  std::uint16_t port_ = 0, decoyPort_ = 0;
  std::mutex mutex_;
  std::string reply_, decoy_, request_;
  bool echo_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1025) return 0;
  static TServer* server = new TServer;
  static TFakeClock* clock = [] {
    auto* c = new TFakeClock;
    SetSystemClock(c);
    return c;
  }();

  // First byte: which call, how wide the guard is, whether the server leaves
  // the originate timestamp as the input has it.
  const bool full = data[0] & 1;
  const double maxDiff = (data[0] & 2) ? 60.0 : 3600.0;
  const bool echo = !(data[0] & 4);
  // A sound answer a thousand seconds off, from a port nobody asked.
  server->SetReply(std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
                   AnswerAt(kNow + 1000.0 / 86400.0), echo);

  TSNTPSend sntp;
  sntp.TargetHost = "127.0.0.1";
  sntp.TargetPort = std::to_string(server->Port());
  // A refused datagram is dropped and the wait runs to its end: keep it short.
  sntp.Timeout = 200;
  sntp.SyncTime = true;
  sntp.MaxSyncDiff = maxDiff;
  clock->sets.clear();
  const bool ok = full ? sntp.GetNTP() : sntp.GetSNTP();

  const std::string request = server->Request();
  const std::string reply = server->Sent();
  FUZZ_CHECK(request.size() == 48 && Be64(request, 40) == sntp.RequestTransmit(),
             "the request carries its transmit value");

  // The reply checks: 48 bytes at least, server mode, version 1..4, the
  // request's transmit value as originate, not a kiss-o'-death (stratum 0),
  // synchronized (leap not 3, stratum up to 15), a root distance of at most
  // 1.5 s, receive time present and transmit seconds not zero.
  bool passes = reply.size() >= 48;
  if (passes) {
    const auto first = static_cast<unsigned char>(reply[0]);
    const auto stratum = static_cast<unsigned char>(reply[1]);
    const int version = (first >> 3) & 7;
    const double rootDistance = Be32(reply, 4) / 65536.0 / 2 + Be32(reply, 8) / 65536.0;
    passes = (first & 7) == 4 && version >= 1 && version <= 4 &&
             Be64(reply, 24) == sntp.RequestTransmit() && stratum >= 1 && stratum <= 15 &&
             (first >> 6) != 3 && rootDistance <= 1.5 && Be64(reply, 32) != 0 &&
             Be32(reply, 40) != 0;
  }
  const TSntpFailure check = CheckSntpReply(reply, sntp.RequestTransmit(), kNtpModeServer);
  FUZZ_CHECK(check.Failed() != passes, "CheckSntpReply applies the reply checks");
  // Sent and received at kNow by a clock that stands still: the round trip is
  // minus the server's own time, refused below -(1 s + its precision). Within
  // a hair of that bound either way is right.
  const double margin = passes ? ReceiveLessTransmit(reply) + 1.0 +
                                     std::ldexp(1.0, static_cast<signed char>(reply[3]))
                               : 1.0;
  const bool negative = margin < 0;
  if (std::fabs(margin) < 1e-6) return 0;
  FUZZ_CHECK(ok == (passes && !negative), "the result follows the reply checks");
  FUZZ_CHECK(clock->sets.size() <= 1, "the clock is set at most once");
  if (!ok) {
    FUZZ_CHECK(sntp.Failure().Fault == check.Fault || sntp.Failure().Fault == TSntpFault::NegativeDelay ||
                   (reply.empty() && sntp.Failure().Fault == TSntpFault::Short),
               "the failure is the failed check");
    FUZZ_CHECK(clock->sets.empty(), "no clock setting from a failed answer");
    FUZZ_CHECK(sntp.LastClockAction() == TClockAction::None, "no clock action after a failure");
    return 0;
  }

  FUZZ_CHECK(!negative, "no time from a negative round trip");
  // Sent and received at kNow: the offset is the middle of the server's two
  // times less kNow.
  const double offset = (SecondsFromNow(reply, 32) + SecondsFromNow(reply, 40)) / 2;
  FUZZ_CHECK(std::fabs(sntp.NTPOffset() - offset) < 1e-6, "the offset of the answer");
  if (!clock->sets.empty()) {
    FUZZ_CHECK(std::fabs(offset) <= maxDiff + 0.002, "the clock is set only within the guard");
    FUZZ_CHECK(std::fabs(clock->sets[0] - kNow) * 86400.0 <= maxDiff + 0.002,
               "the time set is within the guard");
    FUZZ_CHECK(std::fabs((clock->sets[0] - kNow) * 86400.0 - offset) <= 0.0011,
               "the clock is set by the offset from the server asked");
    FUZZ_CHECK(sntp.LastClockAction() == TClockAction::Set && !sntp.Failure().Failed(),
               "a set clock reports Set");
  } else {
    FUZZ_CHECK(std::fabs(offset) > maxDiff - 0.002, "an answer within the guard sets the clock");
    FUZZ_CHECK(sntp.LastClockAction() == TClockAction::TooFar &&
                   sntp.Failure().Fault == TSntpFault::TooFar &&
                   std::llabs(sntp.Failure().DifferenceMs - std::llround(offset * 1000)) <= 1,
               "past the guard is TooFar, with the difference");
  }
  return 0;
}
