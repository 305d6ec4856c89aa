#include "Ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "Cancel.h"
#include "Spawn.h"
#include "UdpSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex seamMutex;
std::string pingProgram;  // "" = "ping" from PATH
bool useSockets = true;

std::atomic<std::uint16_t> nextSequence{1};

constexpr int kMaxData = 65507 - 8;     // an IPv4 datagram's room for echo data (IPv6 has more)
constexpr int kProgramGraceMs = 15000;  // name look-up and start-up of the ping program

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::uint16_t Checksum(const std::uint8_t* data, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2)
    sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (n % 2) sum += static_cast<std::uint32_t>(data[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

int RemainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET6) {
    return IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                              &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr);
  }
  return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
         reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
}

// Sends one echo request on fd and waits for its reply until deadline. On a
// raw socket every ICMP packet arrives, including our own request on loopback
// and other programs' replies, so type and identifier are checked there too
// (an IPv4 one behind its IP header; ICMPv6 comes without it); a ping socket
// only gets replies to its own identifier. The kernel fills in the ICMPv6
// checksum, which covers the addresses of the packet's IPv6 header.
bool EchoOverSocket(int fd, bool raw, const sockaddr_storage& target, int dataBytes,
                    Clock::time_point deadline, const TCancel* cancel) {
  const bool v6 = target.ss_family == AF_INET6;
  const std::uint16_t id = static_cast<std::uint16_t>(getpid());
  const std::uint16_t seq = nextSequence.fetch_add(1);
  std::vector<std::uint8_t> packet(8 + static_cast<std::size_t>(dataBytes));
  packet[0] = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
  packet[1] = 0;
  packet[4] = static_cast<std::uint8_t>(id >> 8);
  packet[5] = static_cast<std::uint8_t>(id);
  packet[6] = static_cast<std::uint8_t>(seq >> 8);
  packet[7] = static_cast<std::uint8_t>(seq);
  for (std::size_t i = 8; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(i);
  if (!v6) {
    const std::uint16_t sum = Checksum(packet.data(), packet.size());
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);
  }

  const socklen_t toLength = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  ssize_t sent;
  do {
    sent = sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                  toLength);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(packet.size())) return false;

  std::vector<std::uint8_t> buf(65536);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = PollOrCancel(p, RemainingMs(deadline), cancel);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;  // time-out or a poll failure
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n =
        recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    std::size_t offset = 0;
    if (raw && !v6) {
      if (n < 20) continue;
      offset = static_cast<std::size_t>(buf[0] & 0x0F) * 4;  // IP header length
    }
    if (static_cast<std::size_t>(n) < offset + 8) continue;
    const std::uint8_t* icmp = buf.data() + offset;
    const bool fromTarget = SameAddress(from, target);
    const bool isEchoReply = icmp[0] == (v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY) && icmp[1] == 0;
    const bool ourSequence = (icmp[6] << 8 | icmp[7]) == seq;
    const bool ourIdentifier =
        !raw || (icmp[4] << 8 | icmp[5]) == id;  // the kernel sorts ping sockets
    if (fromTarget && isEchoReply && ourSequence && ourIdentifier) return true;
  }
}

// The system ping program, started from an argument list with "--" before the
// host, so no host name can become an option or a command. An IPv6 address
// goes out over IPv6; anything else over IPv4, as the program is not asked to
// look names up here.
bool EchoThroughProgram(const std::string& program, const std::string& host, int timeoutMs,
                        int dataBytes, const TCancel* cancel) {
  const int seconds = timeoutMs <= 0 ? 1 : (timeoutMs + 999) / 1000;
  in6_addr v6;
  const bool ipv6 = inet_pton(AF_INET6, host.c_str(), &v6) == 1;
  const std::vector<std::string> argv = {program.empty() ? "ping" : program,
                                         "-n",
                                         ipv6 ? "-6" : "-4",
                                         "-c",
                                         "1",
                                         "-W",
                                         std::to_string(seconds),
                                         "-s",
                                         std::to_string(dataBytes),
                                         "--",
                                         host};
  const pid_t pid =
      SpawnProgram(argv, program.empty(), kSpawnDevNull, kSpawnDevNull, kSpawnDevNull);
  if (pid < 0) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(seconds * 1000 + kProgramGraceMs);
  return WaitProgram(pid, deadline, cancel) == 0;
}

}  // namespace

void TPINGSend::SetPingProgram(const std::string& path) {
  std::lock_guard<std::mutex> lock(seamMutex);
  pingProgram = path;
}

void TPINGSend::SetUseSockets(bool use) {
  std::lock_guard<std::mutex> lock(seamMutex);
  useSockets = use;
}

bool TPINGSend::Ping(const std::string& host) {
  Way = TPingWay::None;
  std::string program;
  bool sockets;
  {
    std::lock_guard<std::mutex> lock(seamMutex);
    program = pingProgram;
    sockets = useSockets;
  }
  const int dataBytes = PacketSize < 0 ? 0 : (PacketSize > kMaxData ? kMaxData : PacketSize);
  if (host.empty()) return false;

  if (sockets) {
    // The address the time queries take too: a name's IPv4 one when it has both.
    sockaddr_storage target{};
    if (!TUDPBlockSocket::ResolveHost(host, target)) return false;
    const bool v6 = target.ss_family == AF_INET6;
    for (const bool raw : {false, true}) {
      TFd fd(socket(target.ss_family, (raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC,
                    v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP}));
      if (fd.get() < 0) continue;  // not allowed to this user: try the next way
      Way = raw ? TPingWay::Raw : TPingWay::Dgram;
      // The time-out counts from the request, not from before the name look-up.
      const auto deadline = Clock::now() + std::chrono::milliseconds(Timeout < 0 ? 0 : Timeout);
      return EchoOverSocket(fd.get(), raw, target, dataBytes, deadline, Cancel);
    }
  }
  Way = TPingWay::Program;
  return EchoThroughProgram(program, host, Timeout, dataBytes, Cancel);
}
