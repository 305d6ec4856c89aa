/*
 * Serves a scripted UDP time server for tests from its own thread. The constructor binds the main
 * socket with kernel receive stamps, a decoy socket on a free port of the same address, and a stop
 * pipe, then starts Run. The destructor writes to the pipe and joins the thread before closing
 * these descriptors. Run records each request and takes the next queued Step, or the default,
 * under mutex_. It then carries that step out unlocked: delay, build, originate copy, decoy, stray
 * and answer.
 */
#include "support/FakeSntpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/UdpSocket.h"

namespace {

// address:port as a socket address of its family; false when it is no IPv4 or IPv6 address.
bool ToSockaddr(const std::string& address, std::uint16_t port, sockaddr_storage& out) {
  // Zeroing first leaves unused fields and padding at zero; both views alias the same storage, and
  // IPv4 is tried before IPv6.
  out = {};
  auto& v4 = reinterpret_cast<sockaddr_in&>(out);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
  if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return true;
  }
  if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    return true;
  }
  return false;
}

socklen_t LengthOf(const sockaddr_storage& a) {
  return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

std::uint16_t PortOf(const sockaddr_storage& a) {
  return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(a).sin6_port
                                       : reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

int OpenUdp(const std::string& address, std::uint16_t port, std::uint16_t& boundPort) {
  sockaddr_storage a;
  if (!ToSockaddr(address, port, a)) return -1;
  const int fd = socket(a.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), LengthOf(a)) != 0) {
    close(fd);
    return -1;
  }
  // With port 0 the kernel picks a free port, and getsockname reports the port actually bound,
  // which is how port_ and decoyPort_ get their values.
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  boundPort = PortOf(a);
  return fd;
}

void SendDatagram(int fd, const std::string& bytes, const sockaddr_storage& to) {
  ssize_t n;
  // Retries only when a signal interrupted the send; any other failure, or a short send, is
  // ignored.
  do {
    n = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               LengthOf(to));
  } while (n < 0 && errno == EINTR);
}

void PutWord(std::string& p, std::size_t offset, std::uint32_t hostOrder) {
  const std::uint32_t v = htonl(hostOrder);
  std::memcpy(p.data() + offset, &v, sizeof v);
}

}  // namespace

FakeSntpServer::FakeSntpServer(const std::string& address, std::uint16_t port) : address_(address) {
  fd_ = OpenUdp(address, port, port_);
  if (fd_ < 0) return;
  const int on = 1;
  // Makes the kernel attach a receive time to each datagram, read back in Run through
  // ReceiveStamped.
  setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  decoyFd_ = OpenUdp(address, 0, decoyPort_);
  // On failure fd_ is reset to -1, so Ok() is false and no thread starts; the destructor still
  // closes whatever else was opened.
  if (decoyFd_ < 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread(&FakeSntpServer::Run, this);
}

FakeSntpServer::~FakeSntpServer() {
  if (thread_.joinable()) {
    const char stop = 'x';
    // One byte on the stop pipe wakes each poll in Run, which then returns; joining before the
    // closes keeps the thread off closed descriptors.
    [[maybe_unused]] ssize_t n = write(stopPipe_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {fd_, decoyFd_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void FakeSntpServer::Then(Step step) {
  // Run pops script_ under the same mutex, so steps queued from the test thread go to later
  // requests in order.
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(step));
}

void FakeSntpServer::SetDefault(Step step) {
  std::lock_guard lock(mutex_);
  default_ = std::move(step);
}

bool FakeSntpServer::SendTo(std::uint16_t port, const std::string& bytes,
                            const std::string& toAddress) {
  sockaddr_storage to;
  if (!ToSockaddr(toAddress, port, to)) return false;
  // A single send from the main socket, so the receiver sees the server's address and port as
  // source; true only when every byte went out.
  return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                LengthOf(to)) == static_cast<ssize_t>(bytes.size());
}

std::vector<FakeSntpServer::Request> FakeSntpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeSntpServer::WaitForRequests(std::size_t n, int timeoutMs) const {
  std::unique_lock lock(mutex_);
  // The predicate covers requests recorded before the call and spurious wake-ups; Run notifies
  // changed_ after each recorded request.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return requests_.size() >= n; });
}

void FakeSntpServer::Run() {
  std::string buffer(65536, '\0');
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_storage from{};
    timespec stamp{};
    const ssize_t n = ReceiveStamped(fd_, buffer.data(), buffer.size(), from, stamp);
    if (n < 0) continue;
    // The kernel's time of arrival, so that a late wake-up of this thread is no error.
    const TDateTime arrived =
        stamp.tv_sec != 0 || stamp.tv_nsec != 0
            ? 25569.0 + (static_cast<double>(stamp.tv_sec) + stamp.tv_nsec / 1e9) / 86400.0
            : MachineUtc();
    const std::string request = buffer.substr(0, static_cast<std::size_t>(n));
    // The step is copied or moved out under the lock and carried out without it, so a delay never
    // blocks Then, Requests or WaitForRequests.
    Step step;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({request, PortOf(from)});
      if (script_.empty()) {
        step = default_;
      } else {
        step = std::move(script_.front());
        script_.pop_front();
      }
    }
    changed_.notify_all();
    if (step.delayMs > 0) {
      // A delay that the destructor can cut short.
      pollfd s{stopPipe_[0], POLLIN, 0};
      if (poll(&s, 1, step.delayMs) > 0) return;
    }
    // build runs after the delay, so its sending time reflects it; its result replaces answer.
    if (step.build) step.answer = step.build(request, arrived, MachineUtc());
    // Copies request bytes 40-47, its transmit timestamp, into bytes 24-31 of answer and decoy,
    // each only when at least 32 bytes long; a request under 48 bytes leaves both as given.
    if (step.echoOriginate && request.size() >= 48) {
      for (std::string* p : {&step.answer, &step.decoy}) {
        if (p->size() >= 32) p->replace(24, 8, request, 40, 8);
      }
    }
    // Sending order: decoy from the other port, then stray from the main port followed by
    // strayGapMs, then the answer; silent suppresses only the answer.
    if (!step.decoy.empty()) SendDatagram(decoyFd_, step.decoy, from);
    if (step.stray) {
      if (step.strayEcho && request.size() >= 48 && step.stray->size() >= 32) {
        step.stray->replace(24, 8, request, 40, 8);
      }
      SendDatagram(fd_, *step.stray, from);
      pollfd s{stopPipe_[0], POLLIN, 0};
      if (poll(&s, 1, step.strayGapMs) > 0) return;
    }
    if (!step.silent) SendDatagram(fd_, step.answer, from);
  }
}

std::string FakeSntpServer::Packet(std::uint8_t first, std::uint8_t stratum,
                                   std::uint32_t rxSeconds, std::uint32_t rxFraction,
                                   std::uint32_t txSeconds, std::uint32_t txFraction) {
  // 48 zero bytes; only the first two bytes and the receive and transmit words at 32-47 are set,
  // in network order through PutWord.
  std::string p(48, '\0');
  p[0] = static_cast<char>(first);
  p[1] = static_cast<char>(stratum);
  PutWord(p, 32, rxSeconds);
  PutWord(p, 36, rxFraction);
  PutWord(p, 40, txSeconds);
  PutWord(p, 44, txFraction);
  return p;
}

void FakeSntpServer::NtpWords(TDateTime utc, std::uint32_t& seconds, std::uint32_t& fraction) {
  // Seconds after day 2 of the TDateTime scale: for utc = 2.5, s = 43200, giving seconds = 43200
  // and fraction = 0.
  const double s = (utc - 2.0) * 86400.0;
  const double whole = std::floor(s);
  // Seconds wrap modulo 2^32, negatives included: whole = -1 gives fmod -1, then 4294967295.
  double wrapped = std::fmod(whole, 4294967296.0);
  if (wrapped < 0) wrapped += 4294967296.0;
  seconds = static_cast<std::uint32_t>(wrapped);
  // Round to 0.1 ms first, so that the client's cut to 0.0001 s gives back the same time.
  const double f = std::round((s - whole) * 10000.0) / 10000.0;
  // For a fractional part of 0.25 this gives ceil(1073741823.75) = 1073741824.
  fraction = static_cast<std::uint32_t>(std::ceil(f * 4294967295.0));
}

TDateTime FakeSntpServer::MachineUtc() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return 25569.0 + (static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9) / 86400.0;
}

std::string FakeSntpServer::AnswerAt(TDateTime utc) {
  std::uint32_t s, f;
  NtpWords(utc, s, f);
  return Packet(0x24, 2, s, f, s, f);
}
