/*
 * Implements TUDPBlockSocket, a UDP socket whose waits go through PollOrCancel with its
 * cancellation handle and whose reads use MSG_DONTWAIT. The socket's family follows its bind
 * address or its destination; Reopen swaps in a fresh descriptor of the other family and rebinds
 * the kept port. A destination is only stored, never connect()ed, so SendBuffer uses sendto and
 * RecvPacket filters datagrams by comparing the sender's endpoint. Every result is recorded in
 * lastError_. The last accepted datagram's sender and kernel arrival time are kept for the
 * getters.
 */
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
#include "ServerName.h"

namespace {

using Clock = std::chrono::steady_clock;

// Largest UDP payload is 65527 bytes (65507 over IPv4); one buffer holds any datagram.
constexpr std::size_t kMaxDatagram = 65536;

// An empty string is not a number. "123" passes; "12a" and "-1" do not.
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

socklen_t LengthOf(int family) {
  return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

std::uint16_t PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

void SetPort(sockaddr_storage& a, std::uint16_t port) {
  if (a.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6&>(a).sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in&>(a).sin_port = htons(port);
  }
}

// The any-address of family with the given port.
sockaddr_storage AnyAddress(int family, std::uint16_t port) {
  sockaddr_storage a{};
  a.ss_family = static_cast<sa_family_t>(family);
  if (family == AF_INET6) reinterpret_cast<sockaddr_in6&>(a).sin6_addr = in6addr_any;
  SetPort(a, port);
  return a;
}

bool IsAnyAddress(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET6) {
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
  }
  return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == htonl(INADDR_ANY);
}

bool SameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family || PortOf(a) != PortOf(b)) return false;
  if (a.ss_family == AF_INET6) {
    return IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                              &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr);
  }
  return a.ss_family == AF_INET && reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
                                       reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
}

// A datagram socket of family; an IPv6 one takes IPv6 traffic only, so that
// its any-address binding leaves IPv4 to IPv4 sockets. -1 with errno on failure.
int OpenUdp(int family) {
  const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  const int on = 1;
  if (fd >= 0 && family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // The kernel stamps each datagram as it arrives: a receive time free of the
  // wake-up and scheduling delays after it. Without it, the caller reads its clock.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  return fd;
}

// Milliseconds left of a wait that ends at `end`; -1 for a wait without limit.
int Remaining(bool unlimited, Clock::time_point end) {
  if (unlimited) return -1;
  // Rounds up, so a wait with 0.4 ms left still polls for 1 ms. A deadline that has passed gives
  // 0, which makes one last check without waiting.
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
  fd_ = OpenUdp(family_);
  lastError_ = fd_ < 0 ? errno : 0;
}

// The new descriptor is opened, and bound when needed, before the old one is closed. On any
// failure, the old descriptor, its family and its binding stay as they were.
bool TUDPBlockSocket::Reopen(int family) {
  const int fd = OpenUdp(family);
  if (fd < 0) {
    lastError_ = errno;
    return false;
  }
  // Rebinds to the new family's any-address on the port kept from the first binding.
  if (bound_) {
    const sockaddr_storage local = AnyAddress(family, boundPort_);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), LengthOf(family)) != 0) {
      lastError_ = errno;
      close(fd);
      return false;
    }
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  family_ = family;
  return true;
}

bool TUDPBlockSocket::ResolveHost(const std::string& host, sockaddr_storage& out) {
  const TResolved resolved = ResolveServerHost(host);
  // On failure out is zeroed, so callers never read a stale address.
  out = resolved.Ok() ? resolved.First() : sockaddr_storage{};
  return resolved.Ok();
}

std::uint16_t TUDPBlockSocket::ResolvePort(const std::string& port) {
  // Service names are never all digits, so a number skips the services database.
  if (AllDigits(port)) {
    // Allowing at most five digits keeps stoul in range. "65536" passes this check and is refused
    // below.
    if (port.size() > 5) return 0;
    const unsigned long value = std::stoul(port);
    return value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
  }
  if (!port.empty()) {
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    // This is the reentrant lookup into a caller-supplied buffer. A zero return with a null found
    // means there is no such service.
    if (getservbyname_r(port.c_str(), "udp", &entry, buffer, sizeof buffer, &found) == 0 &&
        found) {
      return ntohs(static_cast<std::uint16_t>(found->s_port));
    }
  }
  // A minimal system may lack the services database; the time service is well known.
  if (port == "ntp") return 123;
  // 0 stands for unknown or invalid text; for Bind it means a port the system chooses.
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
  sockaddr_storage local{};
  if (!ResolveHost(ip, local)) {
    lastError_ = ErrHostNotFound;
    return;
  }
  const bool any = IsAnyAddress(local);
  const std::uint16_t localPort = ResolvePort(port);
  if (any) {
    local = AnyAddress(family_, localPort);  // any address of whatever family the socket has
  } else {
    // A particular address of the other family replaces the descriptor first. If Reopen fails, its
    // errno is already in lastError_.
    if (local.ss_family != family_ && !Reopen(local.ss_family)) return;
    SetPort(local, localPort);
  }
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), LengthOf(family_)) != 0) {
    lastError_ = errno;
    return;
  }
  bound_ = true;
  boundToAny_ = any;
  boundPort_ = localPort;
  lastError_ = 0;
}

// Marks the destination as failed: sends then return 0 with this error until another Connect or
// ClearDestination.
void TUDPBlockSocket::Unusable(int error) {
  destState_ = TDest::Unusable;
  dest_ = {};
  unusableError_ = lastError_ = error;
}

void TUDPBlockSocket::Connect(const std::string& host, const std::string& port) {
  sockaddr_storage dest{};
  if (!ResolveHost(host, dest)) return Unusable(ErrHostNotFound);
  ConnectAddress(dest, ResolvePort(port));
}

void TUDPBlockSocket::ConnectAddress(const sockaddr_storage& address, std::uint16_t port) {
  sockaddr_storage dest = address;
  if (dest.ss_family != family_) {
    // A particular local address keeps its family; the any-address follows the destination.
    if (bound_ && !boundToAny_) return Unusable(EAFNOSUPPORT);
    // With no descriptor yet, only the family changes, so CreateSocket later opens the socket in
    // that family.
    if (fd_ < 0) {
      family_ = dest.ss_family;
    } else if (!Reopen(dest.ss_family)) {
      return Unusable(lastError_);
    }
  }
  SetPort(dest, port);
  dest_ = dest;
  destState_ = TDest::Valid;
  lastError_ = 0;
}

// With no destination, RecvPacket accepts datagrams from any sender, and sends fail with
// EDESTADDRREQ.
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
    lastError_ = destState_ == TDest::Unusable ? unusableError_ : EDESTADDRREQ;
    return 0;
  }
  if (length < 0) length = 0;
  ssize_t sent;
  do {
    sent = sendto(fd_, data, static_cast<std::size_t>(length), 0,
                  reinterpret_cast<const sockaddr*>(&dest_), LengthOf(dest_.ss_family));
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

// Receives one datagram without blocking and takes the kernel's SO_TIMESTAMPNS stamp from the
// control messages. arrival stays zero when no stamp arrives.
ssize_t ReceiveStamped(int fd, char* buffer, std::size_t size, sockaddr_storage& from,
                       timespec& arrival) {
  iovec data{buffer, size};
  // Aligned for cmsghdr and sized by CMSG_SPACE to hold one timespec control message.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd, &message, MSG_DONTWAIT);
  arrival = {};
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
        c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      std::memcpy(&arrival, CMSG_DATA(c), sizeof arrival);
    }
  }
  return n;
}

std::string TUDPBlockSocket::RecvPacket(int timeoutMs) {
  lastError_ = 0;
  if (fd_ < 0) {
    lastError_ = EBADF;
    return {};
  }
  // A negative timeout waits without limit; 0 takes only what is already queued.
  const bool unlimited = timeoutMs < 0;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
  // Left uncleared: only the bytes a datagram fills are read, and a one-shot
  // query need not touch 64 KiB of pages it never uses.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kMaxDatagram);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // Each round recomputes what is left of the one deadline, so skipped datagrams do not extend
    // the wait. With 100 ms and a stray packet at 60 ms, the next poll waits about 40 ms.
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
    sockaddr_storage from{};
    timespec arrival{};
    const ssize_t n = ReceiveStamped(fd_, buffer_.get(), kMaxDatagram, from, arrival);
    if (n < 0) {
      // EAGAIN after poll reported readiness means nothing is queued now, so the loop polls again.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      lastError_ = errno;
      return {};
    }
    const bool fromDestination = destState_ == TDest::Valid && SameEndpoint(from, dest_);
    const bool anySenderWanted = destState_ == TDest::None;
    if (!fromDestination && !anySenderWanted) continue;  // not the peer we asked: keep waiting
    // remote_ and arrival_ change only for an accepted datagram, an empty one included.
    remote_ = from;
    arrival_ = arrival;
    // An empty datagram is reported as ErrConnReset, so an empty result is told apart from a
    // timeout only by lastError_.
    if (n == 0) {
      lastError_ = ErrConnReset;
      return {};
    }
    return std::string(buffer_.get(), static_cast<std::size_t>(n));
  }
}

// Drains every queued datagram without blocking and counts them. MSG_TRUNC with a one-byte buffer
// discards each datagram whole, whatever its size. The loop stops at the first error other than
// EINTR, which is EAGAIN once the queue is empty.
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

std::string TUDPBlockSocket::AddressText(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) {
    char text[NI_MAXHOST] = "::";
    // Numeric, so no name service is asked; a link-local address keeps its "%interface".
    getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_in6), text,
                sizeof text, nullptr, 0, NI_NUMERICHOST);
    return text;
  }
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  }
  return text;
}

std::string TUDPBlockSocket::GetRemoteSinIP() const { return AddressText(remote_); }

int TUDPBlockSocket::GetRemoteSinPort() const { return PortOf(remote_); }

// Falls back to the current family's any-address when there is no descriptor or getsockname fails;
// an unopened IPv6 socket gives "::".
std::string TUDPBlockSocket::GetLocalSinIP() const {
  sockaddr_storage local = AnyAddress(family_, 0);
  socklen_t length = sizeof local;
  if (fd_ >= 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    local = AnyAddress(family_, 0);
  }
  return AddressText(local);
}

int TUDPBlockSocket::GetLocalSinPort() const {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // Returns 0 when there is no descriptor or getsockname fails; a socket that has neither bound
  // nor sent also reports 0.
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return PortOf(local);
}
