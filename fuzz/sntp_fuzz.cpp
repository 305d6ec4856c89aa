// SNTP answers: a loopback server answers each request with the fuzz bytes,
// after a well-formed decoy answer from another port. The result follows the
// reply checks, and the clock seam is set only from an answer that passes
// them, from the server asked, to the time that answer gives, and only
// within the guard; an answer past the guard leaves the clock alone.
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
constexpr double kMsDay = 1.0 / 86400000.0;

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

// An NTP timestamp on the date-time scale: seconds with the high bit set count
// from 1900, the others from 2036-02-07; the fraction is kept to 0.1 ms.
TDateTime TimeAt(const std::string& p, std::size_t at) {
  const std::uint32_t s = Be32(p, at);
  const double f = std::trunc(Be32(p, at + 4) / 4294967295.0 * 10000.0) / 10000.0;
  const double era = (s & 0x80000000u) ? 0.0 : 4294967296.0;
  return (era + s + f) / 86400.0 + EncodeDateTime(1900, 1, 1);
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
// socket, then with the current reply from its own.
class TServer {
 public:
  TServer() {
    fd_ = BoundLoopbackSocket(port_);
    decoyFd_ = BoundLoopbackSocket(decoyPort_);
    std::thread([this] { Run(); }).detach();
  }
  std::uint16_t Port() const { return port_; }
  void SetReply(std::string reply, std::string decoy) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
    decoy_ = std::move(decoy);
  }

 private:
  void Run() {
    char buffer[512];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      if (recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0)
        continue;
      std::lock_guard<std::mutex> lock(mutex_);
      const auto* to = reinterpret_cast<const sockaddr*>(&from);
      sendto(decoyFd_, decoy_.data(), decoy_.size(), 0, to, len);
      sendto(fd_, reply_.data(), reply_.size(), 0, to, len);
    }
  }
  int fd_ = -1, decoyFd_ = -1;
  std::uint16_t port_ = 0, decoyPort_ = 0;
  std::mutex mutex_;
  std::string reply_, decoy_;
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

  // First byte: which exchange, and how wide the guard is.
  const bool full = data[0] & 1;
  const double maxDiff = (data[0] & 2) ? 60.0 : 3600.0;
  const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A well-formed answer a thousand seconds off, from a port nobody asked.
  server->SetReply(reply, AnswerAt(kNow + 1000.0 / 86400.0));

  TSNTPSend sntp;
  sntp.TargetHost = "127.0.0.1";
  sntp.TargetPort = std::to_string(server->Port());
  sntp.Timeout = 3000;
  sntp.SyncTime = true;
  sntp.MaxSyncDiff = maxDiff;
  clock->sets.clear();
  const bool ok = full ? sntp.GetNTP() : sntp.GetSNTP();

  // The reply checks: an answer of at least 48 bytes; for the full exchange
  // also a synchronized server (leap not 3), server mode, stratum 1..15 (0 is
  // a kiss-o'-death) and both the receive and transmit times present.
  bool passes = reply.size() >= 48;
  TDateTime expected = 0;
  if (passes && full) {
    const auto first = static_cast<unsigned char>(reply[0]);
    const auto stratum = static_cast<unsigned char>(reply[1]);
    passes = (first >> 6) != 3 && (first & 7) == 4 && stratum >= 1 && stratum <= 15 &&
             Be32(reply, 32) != 0 && Be32(reply, 40) != 0;
    // Sent and received at kNow: the middle of the server's two times.
    if (passes) expected = (TimeAt(reply, 32) + TimeAt(reply, 40)) / 2;
  } else if (passes) {
    expected = TimeAt(reply, 40);
  }
  FUZZ_CHECK(ok == passes, "the result follows the reply checks");
  FUZZ_CHECK(clock->sets.size() <= 1, "the clock is set at most once");
  if (!passes) {
    FUZZ_CHECK(clock->sets.empty(), "no clock setting from a failed answer");
    FUZZ_CHECK(sntp.LastClockAction() == TClockAction::None, "no clock action after a failure");
    return 0;
  }

  const double diff = std::fabs(expected - kNow) * 86400.0;
  if (!clock->sets.empty()) {
    FUZZ_CHECK(diff <= maxDiff + 0.002, "the clock is set only within the guard");
    FUZZ_CHECK(std::fabs(clock->sets[0] - kNow) * 86400.0 <= maxDiff + 0.002,
               "the time set is within the guard");
    FUZZ_CHECK(std::fabs(clock->sets[0] - expected) <= 1.0 * kMsDay + 1e-9,
               "the clock is set from the answer of the server asked");
    FUZZ_CHECK(sntp.LastClockAction() == TClockAction::Set, "a set clock reports Set");
  } else if (diff < maxDiff - 0.002) {
    FUZZ_CHECK(false, "an answer within the guard sets the clock");
  } else {
    FUZZ_CHECK(sntp.LastClockAction() == TClockAction::TooFar, "past the guard is TooFar");
  }
  return 0;
}
