/*
 * Carries a one-line request and answer over AF_UNIX stream sockets: LocalListen binds and
 * listens, LocalAccept hands out connections, and LocalAsk connects, sends, then reads one line.
 * Both ends check the peer's uid through SameUser, so a peer of another user is dropped. Every
 * descriptor is non-blocking, so LocalAsk waits with poll against one deadline that covers sending
 * and reading.
 */
#include "LocalSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// A path as long as sun_path is refused too, since the copied terminating NUL needs room.
bool Address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Compares the peer's uid, as the kernel recorded it at connect, with this process's real uid.
bool SameUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

}  // namespace

int LocalListen(const std::string& path) {
  sockaddr_un address;
  if (!Address(path, address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Only a socket may be replaced: never another kind of file at that name.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  // The umask is process-wide and is set only around bind, so the socket file is made with mode
  // 0600 and the old mask is restored at once.
  const mode_t old = umask(077);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old);
  if (!bound || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int LocalAccept(int listener) {
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Interrupted or aborted connections are retried; EAGAIN (none waiting) or any other error
      // gives -1.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
    if (SameUser(fd)) return fd;
    close(fd);
  }
}

std::optional<std::string> LocalAsk(const std::string& path, const std::string& request,
                                    int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Milliseconds left before the deadline, never below zero, because a negative poll timeout would
  // wait forever.
  const auto left = [&] {
    return static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  sockaddr_un address;
  if (!Address(path, address)) return std::nullopt;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on every return.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // A Unix socket connects at once or not at all (EAGAIN: its queue is full).
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !SameUser(fd))
    return std::nullopt;
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    pollfd p{fd, POLLOUT, 0};
    // On EAGAIN this waits for room until the deadline; a send of zero bytes, a timeout or any
    // other error gives up.
    if (n < 0 && errno == EAGAIN && poll(&p, 1, left()) > 0) continue;
    return std::nullopt;
  }
  std::string answer;
  while (answer.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, left());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[64];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A peer that closes early, or more than 256 bytes with no '\n', ends the exchange.
    if (n <= 0 || answer.size() > 256) return std::nullopt;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  // Bytes after the first '\n' are dropped.
  return answer.substr(0, answer.find('\n') + 1);
}
