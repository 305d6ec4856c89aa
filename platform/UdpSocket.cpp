#include "UdpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "Cancel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Largest IPv4 UDP payload is 65507 bytes; one buffer holds any datagram.
constexpr std::size_t kMaxDatagram = 65536;

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Milliseconds left of a wait that ends at `end`; -1 for a wait without limit.
int Remaining(bool unlimited, Clock::time_point end) {
  if (unlimited) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

TUDPBlockSocket::~TUDPBlockSocket() {
  if (fd_ >= 0) close(fd_);
}

void TUDPBlockSocket::CreateSocket() {
  if (fd_ >= 0) {
    lastError_ = 0;
    return;
  }
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  lastError_ = fd_ < 0 ? errno : 0;
}

bool TUDPBlockSocket::ResolveHost(const std::string& host, in_addr& out) {
  if (inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
  out = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return true;
}

std::uint16_t TUDPBlockSocket::ResolvePort(const std::string& port) {
  // Service names are never all digits, so a number skips the services database.
  if (AllDigits(port)) {
    if (port.size() > 5) return 0;
    const unsigned long value = std::stoul(port);
    return value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
  }
  if (!port.empty()) {
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (getservbyname_r(port.c_str(), "udp", &entry, buffer, sizeof buffer, &found) == 0 &&
        found) {
      return ntohs(static_cast<std::uint16_t>(found->s_port));
    }
  }
  // A minimal system may lack the services database; the time service is well known.
  if (port == "ntp") return 123;
  return 0;
}

void TUDPBlockSocket::Bind(const std::string& ip, const std::string& port) {
  if (fd_ < 0) {
    lastError_ = EBADF;
    return;
  }
  if (bound_) {
    lastError_ = EINVAL;  // the first binding stays
    return;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (!ResolveHost(ip, local.sin_addr)) {
    lastError_ = ErrHostNotFound;
    return;
  }
  local.sin_port = htons(ResolvePort(port));
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    lastError_ = errno;
    return;
  }
  bound_ = true;
  lastError_ = 0;
}

void TUDPBlockSocket::Connect(const std::string& host, const std::string& port) {
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  if (!ResolveHost(host, dest.sin_addr)) {
    destState_ = TDest::Unusable;
    dest_ = {};
    lastError_ = ErrHostNotFound;
    return;
  }
  dest.sin_port = htons(ResolvePort(port));
  dest_ = dest;
  destState_ = TDest::Valid;
  lastError_ = 0;
}

void TUDPBlockSocket::ClearDestination() {
  destState_ = TDest::None;
  dest_ = {};
}

int TUDPBlockSocket::SendBuffer(const void* data, int length) {
  if (fd_ < 0) {
    lastError_ = EBADF;
    return 0;
  }
  if (destState_ != TDest::Valid) {
    lastError_ = destState_ == TDest::Unusable ? ErrHostNotFound : EDESTADDRREQ;
    return 0;
  }
  if (length < 0) length = 0;
  ssize_t sent;
  do {
    sent = sendto(fd_, data, static_cast<std::size_t>(length), 0,
                  reinterpret_cast<const sockaddr*>(&dest_), sizeof dest_);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    lastError_ = errno;
    return 0;
  }
  // Sending binds an unbound socket to a system-chosen port.
  bound_ = true;
  lastError_ = 0;
  return static_cast<int>(sent);
}

std::string TUDPBlockSocket::RecvPacket(int timeoutMs) {
  lastError_ = 0;
  if (fd_ < 0) {
    lastError_ = EBADF;
    return {};
  }
  const bool unlimited = timeoutMs < 0;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
  if (buffer_.size() < kMaxDatagram) buffer_.resize(kMaxDatagram);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = PollOrCancel(p, Remaining(unlimited, end), cancel_);
    if (ready < 0) {
      if (errno == EINTR) continue;  // the next round waits only what is left
      lastError_ = errno;
      return {};
    }
    if (ready == 0) {
      lastError_ = ErrTimedOut;
      return {};
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      lastError_ = errno;
      return {};
    }
    const bool fromDestination = destState_ == TDest::Valid && SameEndpoint(from, dest_);
    const bool anySenderWanted = destState_ == TDest::None;
    if (!fromDestination && !anySenderWanted) continue;  // not the peer we asked: keep waiting
    remote_ = from;
    if (n == 0) {
      lastError_ = ErrConnReset;
      return {};
    }
    return std::string(buffer_.data(), static_cast<std::size_t>(n));
  }
}

int TUDPBlockSocket::Purge() {
  if (fd_ < 0) return 0;
  int dropped = 0;
  char byte;
  for (;;) {
    const ssize_t n = recv(fd_, &byte, sizeof byte, MSG_DONTWAIT | MSG_TRUNC);
    if (n >= 0) {
      ++dropped;
      continue;
    }
    if (errno == EINTR) continue;
    return dropped;
  }
}

bool TUDPBlockSocket::CanRead(int timeoutMs) {
  if (fd_ < 0) return false;
  const bool unlimited = timeoutMs < 0;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = PollOrCancel(p, Remaining(unlimited, end), cancel_);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

std::string TUDPBlockSocket::GetRemoteSinIP() const {
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &remote_.sin_addr, text, sizeof text);
  return text;
}

int TUDPBlockSocket::GetRemoteSinPort() const { return ntohs(remote_.sin_port); }

std::string TUDPBlockSocket::GetLocalSinIP() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (fd_ >= 0) getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  return text;
}

int TUDPBlockSocket::GetLocalSinPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}
