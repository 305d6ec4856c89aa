/*
 * Checks and splits server names, then resolves a host to addresses in a fixed order.
 * ParseServerName first runs the shared text check (CheckServerNameText), then the stricter
 * typed-name rules, and then IsHost, IsIpv6 or IsPort depending on the form. QueryAddress builds
 * on the parser and falls back to the raw name. ResolveServerHost answers literal addresses at
 * once. For names it runs getaddrinfo through LookUp on a detached thread and polls that thread's
 * eventfd until the result, the deadline or a cancellation arrives, whichever comes first.
 */
#include "ServerName.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "Cancel.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIpv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsIpv6(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Labels of letters, digits, '-' and '_', 1 to 63 long, not beginning or
// ending with '-', joined by single dots. A name whose last label is all
// digits reads as an IPv4 address and must be one.
bool IsHost(std::string_view host) {
  // 253 bytes is the longest a whole DNS name may be; the 63-byte limit below applies to each
  // label.
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  bool lastNumeric = false;
  // Using <= rather than < makes a trailing dot produce one more, empty label, which is then
  // rejected, so "host." fails.
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    lastNumeric = true;
    for (char c : label) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !IsDigit(c) && c != '-' && c != '_') return false;
      if (!IsDigit(c)) lastNumeric = false;
    }
    start = end + 1;
  }
  return !lastNumeric || IsIpv4(std::string(host));
}

bool IsPort(std::string_view port) {
  // At most five digits keeps the value far from unsigned overflow. The range check then rejects
  // "0" and "65536"; a leading zero, as in "00123", is still accepted.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

TNameFault CheckServerNameText(std::string_view name) {
  if (name.size() > kMaxServerNameLength) return TNameFault::TooLong;
  for (char c : name) {
    // Bytes of 0x80 and above pass here, so downloaded names may carry them; only ParseServerName
    // rejects them for typed names.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ';')
      return TNameFault::BadCharacter;
  }
  return TNameFault::None;
}

TNameFault ParseServerName(std::string_view text, TServerAddress& out) {
  if (text.empty()) return TNameFault::Empty;
  if (const TNameFault fault = CheckServerNameText(text); fault != TNameFault::None) return fault;
  // A typed name is a host or an address: printable ASCII without blanks.
  for (char c : text) {
    if (c == ' ' || static_cast<unsigned char>(c) >= 0x80) return TNameFault::BadCharacter;
  }

  std::string_view host = text;
  std::string_view port;
  bool ipv6 = false;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return TNameFault::BadHost;
    // "[::1]:123" gives host "::1" and port "123". "[]" gives an empty host, which fails the IPv6
    // check below.
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return TNameFault::BadHost;
      port = rest.substr(1);
      if (!IsPort(port)) return TNameFault::BadPort;
    }
    // Inside brackets only an IPv6 address is accepted; "[host]" is BadHost.
    if (!IsIpv6(std::string(host))) return TNameFault::BadHost;
    ipv6 = true;
  } else if (text.find(':') != text.rfind(':')) {
    // Two colons or more without brackets: a bare IPv6 address, no port.
    if (!IsIpv6(std::string(text))) return TNameFault::BadHost;
    ipv6 = true;
  } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    // Exactly one colon means host:port, for example "ntp.example:123". With no colon the whole
    // text is the host.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (!IsPort(port)) return TNameFault::BadPort;
  }
  if (!ipv6 && !IsHost(host)) return TNameFault::BadHost;
  // out is written only on this path, so every fault leaves the caller's value untouched.
  out.Host = host;
  out.Port = port;
  return TNameFault::None;
}

TServerAddress QueryAddress(const std::string& name, const std::string& defaultPort) {
  TServerAddress address;
  // A stored name that fails to parse is queried unchanged, with defaultPort.
  if (ParseServerName(name, address) != TNameFault::None) return {name, defaultPort};
  if (address.Port.empty()) address.Port = defaultPort;
  return address;
}

namespace {

// An IPv4-mapped IPv6 address as the IPv4 address it holds; others unchanged.
sockaddr_storage Unmapped(const sockaddr_storage& a) {
  if (a.ss_family != AF_INET6) return a;
  const in6_addr& a6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
  // An IPv4-mapped address (::ffff:a.b.c.d) keeps its IPv4 address in bytes 12 to 15 of the 16,
  // which is what gets copied below.
  if (!IN6_IS_ADDR_V4MAPPED(&a6)) return a;
  sockaddr_storage out{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(out);
  v4.sin_family = AF_INET;
  std::memcpy(&v4.sin_addr, a6.s6_addr + 12, sizeof v4.sin_addr);
  return out;
}

// getaddrinfo's answer put in the policy's order.
void TakeAnswer(const addrinfo* list, TResolved& out) {
  std::vector<sockaddr_storage> v6;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    // Entries of other families, or too long to copy, are skipped. If none is left, LookUp reports
    // EAI_NONAME.
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    sockaddr_storage address{};
    std::memcpy(&address, a->ai_addr, a->ai_addrlen);
    address = Unmapped(address);
    if (address.ss_family == AF_INET) {
      // Ports are zeroed because the look-up asked for no service; callers set the port
      // themselves.
      reinterpret_cast<sockaddr_in&>(address).sin_port = 0;
      out.Addresses.push_back(address);
    } else {
      reinterpret_cast<sockaddr_in6&>(address).sin6_port = 0;
      v6.push_back(address);
    }
  }
  // IPv4 answers come first and IPv6 answers after them, each group kept in the resolver's own
  // order.
  out.Addresses.insert(out.Addresses.end(), v6.begin(), v6.end());
}

TResolved LookUp(const std::string& host) {
  TResolved out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type and protocol stops getaddrinfo from repeating each address once per
  // socket type.
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* list = nullptr;
  const int error = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (error != 0) {
    out.Error = error;
    // EAI_SYSTEM means the real cause is in errno.
    out.Reason = error == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(error);
    return out;
  }
  TakeAnswer(list, out);
  freeaddrinfo(list);
  if (!out.Ok()) {
    out.Error = EAI_NONAME;
    out.Reason = gai_strerror(EAI_NONAME);
  }
  return out;
}

// One look-up on its own thread; whoever finishes last (the waiter or the
// look-up) frees it.
struct TLookUp {
  // If eventfd fails, fd is -1; ResolveServerHost then looks the name up directly, with no limit.
  explicit TLookUp(std::string h) : host(std::move(h)), fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TLookUp() {
    if (fd >= 0) close(fd);
  }
  std::string host;
  int fd;
  std::mutex mutex;
  bool done = false;
  TResolved result;
};

}  // namespace

TResolved ResolveServerHost(const std::string& host, int timeoutMs, const TCancel* cancel) {
  TResolved out;
  sockaddr_storage literal{};
  // A dotted IPv4 literal is returned as it is, with port 0, and no look-up is made.
  if (inet_pton(AF_INET, host.c_str(), &reinterpret_cast<sockaddr_in&>(literal).sin_addr) == 1) {
    literal.ss_family = AF_INET;
    out.Addresses.push_back(literal);
    return out;
  }
  if (host.empty()) {
    out.Error = EAI_NONAME;
    out.Reason = gai_strerror(EAI_NONAME);
    return out;
  }
  in6_addr a6{};
  // A numeric IPv6 address without a zone resolves without the name service, so it runs on the
  // calling thread. A zoned one ("fe80::1%eth0") goes to the thread.
  const bool numeric6 = host.find('%') == std::string::npos && inet_pton(AF_INET6, host.c_str(), &a6) == 1;
  auto job = std::make_shared<TLookUp>(host);
  if (numeric6 || job->fd < 0) return LookUp(host);  // nothing to wait for, or nothing to wait with
  try {
    // The thread holds its own shared_ptr to the job. If the wait gives up first, the job and its
    // eventfd stay alive until this thread has written its result.
    std::thread([job] {
      TResolved result = LookUp(job->host);
      std::lock_guard lock(job->mutex);
      job->result = std::move(result);
      job->done = true;
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = write(job->fd, &one, sizeof one);
    }).detach();
  } catch (const std::system_error&) {
    return LookUp(host);  // no thread now: look up here, without a limit
  }
  using Clock = std::chrono::steady_clock;
  // With timeoutMs at -1, wait stays -1 below, so poll blocks until the look-up or the
  // cancellation.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      // The remaining time is rounded up, so 0.4 ms left waits 1 ms instead of spinning at 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{job->fd, POLLIN, 0};
    const int ready = PollOrCancel(p, wait, cancel);
    // An interrupted poll starts over, with the wait recomputed from the same end point.
    if (ready < 0 && errno == EINTR) continue;
    {
      std::lock_guard lock(job->mutex);
      // done is checked under the lock even after a timeout, so a result that lands just as time
      // runs out is still returned.
      if (job->done) return std::move(job->result);
    }
    // PollOrCancel reports a cancellation as -1 with ECANCELED. Anything else that ends the wait
    // without a result counts as a timeout.
    if (ready < 0 && errno == ECANCELED) {
      out.Error = TResolved::kCancelled;
      out.Reason = "cancelled";
    } else {
      out.Error = TResolved::kTimedOut;
      out.Reason = "the name service did not answer in time";
    }
    return out;
  }
}
