/*
 * Runs a private chronyd as a time server for tests. Start makes up to three attempts; each writes
 * a config into a fresh /tmp folder, spawns chronyd with its output going to a log there, and
 * polls until it answers. WaitUntilServing sends NTP requests over UDP and, with NTS set up, also
 * connects by TCP to the key exchange port. Stop ends and reaps the process, deletes the folder
 * and clears the ports; Start calls it first, so an object can be restarted. error_ holds the
 * reason for the last failure, with chronyd's log appended once it was started.
 */
#include "support/Chronyd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

// The test's own environment is handed on to chronyd by posix_spawn.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A UDP (SOCK_DGRAM) or TCP (SOCK_STREAM) port on 127.0.0.1 that was free a moment ago.
std::uint16_t FreePort(int type) {
  // Binding port 0 lets the kernel pick a port, which is read back before the socket is closed; 0
  // on any failure means no port.
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// Clamped at 0, since poll waits forever on a negative timeout.
int MsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the child to end (up to timeoutMs); true when it was reaped.
bool Reap(pid_t pid, int timeoutMs) {
  // A pidfd becomes readable when the child exits, so the wait can time out; when it cannot be
  // opened, one non-blocking waitpid decides.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    close(pidfd);
    // Timed out or poll failed: not reaped, and Stop goes on to SIGKILL.
    if (r <= 0) return false;
  }
  int status;
  // After the pidfd reported the exit, a blocking waitpid collects the status at once.
  return waitpid(pid, &status, pidfd >= 0 ? 0 : WNOHANG) == pid;
}

}  // namespace

Chronyd::~Chronyd() { Stop(); }

std::string Chronyd::Program() {
  // Returns the first of these paths that is executable.
  for (const char* path :
       {"/usr/sbin/chronyd", "/sbin/chronyd", "/usr/bin/chronyd", "/usr/local/sbin/chronyd"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

bool Chronyd::Start(int timeoutMs) {
  // A previous run's process and folder are gone before new ones are made.
  Stop();
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The free port can be taken between the probe and chronyd's bind: try again then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Every attempt takes what is left of the one deadline, so the attempts share timeoutMs rather
    // than each getting it.
    if (StartOnce(MsLeft(end))) return true;
    // The failed attempt's reason is kept across the Stop that removes its process and folder.
    const std::string why = error_;
    Stop();
    error_ = why;
  }
  return false;
}

bool Chronyd::StartOnce(int timeoutMs) {
  error_.clear();
  const std::string program = Program();
  if (program.empty()) {
    error_ = "chronyd is not installed";
    return false;
  }
  // mkdtemp fills in the X's and creates the folder owner-only; the chmod lets others read and
  // enter it.
  char folder[] = "/tmp/tw-chronyd-XXXXXX";
  if (!mkdtemp(folder)) {
    error_ = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return false;
  }
  dir_ = folder;
  chmod(folder, 0755);
  // As root chronyd drops to its own user, which must be able to write here.
  if (geteuid() == 0) {
    if (const passwd* pw = getpwnam("_chrony")) {
      if (chown(folder, pw->pw_uid, pw->pw_gid) != 0) {
        error_ = std::string("cannot hand the folder to _chrony: ") + std::strerror(errno);
        return false;
      }
    }
  }
  // A port from UsePort wins; otherwise a probed one, which another process may take before
  // chronyd binds it, the case Start retries.
  port_ = fixedPort_ != 0 ? fixedPort_ : FreePort(SOCK_DGRAM);
  if (port_ == 0) {
    error_ = "no free UDP port on 127.0.0.1";
    return false;
  }
  std::string ntsLines;
  if (!ntsCert_.empty()) {
    kePort_ = fixedKePort_ != 0 ? fixedKePort_ : FreePort(SOCK_STREAM);
    const std::string cert = dir_ + "/nts.pem", key = dir_ + "/nts.key";
    std::error_code e1, e2;
    // Copy errors land in e1 and e2 instead of being thrown.
    std::filesystem::copy_file(ntsCert_, cert, e1);
    std::filesystem::copy_file(ntsKey_, key, e2);
    if (kePort_ == 0 || e1 || e2) {
      error_ = "cannot set up the key exchange (port or certificate files)";
      return false;
    }
    chmod(key.c_str(), 0600);
    if (geteuid() == 0) {
      if (const passwd* pw = getpwnam("_chrony")) {
        if (chown(cert.c_str(), pw->pw_uid, pw->pw_gid) != 0 ||
            chown(key.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
          error_ = std::string("cannot hand the certificate to _chrony: ") + std::strerror(errno);
          return false;
        }
      }
    }
    // The key exchange runs in the main process and names the NTP port to its clients.
    ntsLines = "ntsport " + std::to_string(kePort_) + "\nntsservercert " + cert +
               "\nntsserverkey " + key + "\nntsprocesses 0\n";
    // Without NameNtsNtpServer the config has no ntsntpserver line.
    if (!ntsNtpServer_.empty()) ntsLines += "ntsntpserver " + ntsNtpServer_ + "\n";
  }
  // Both loopback addresses on the same port (::1 when that is free there too), or the one asked.
  const std::string binds = bindOnly_.empty() ? "bindaddress 127.0.0.1\nbindaddress ::1\n"
                                              : "bindaddress " + bindOnly_ + "\n";
  const std::string conf = dir_ + "/chronyd.conf";
  {
    // Scoped so the file is flushed and closed before chronyd reads it; !out catches a failed open
    // or write.
    std::ofstream out(conf);
    out << "port " << port_ << "\n"
        << binds
        << (bindOnly_.empty() ? "allow 127.0.0.1\nallow ::1\n"
                              : "allow all\n")  // reachable at that address only
        << "local stratum 8\n"
        << "cmdport 0\n"
        << "bindcmdaddress /\n"  // no Unix command socket: the system's chronyd keeps its own
        << "pidfile " << dir_ << "/chronyd.pid\n"
        << "driftfile " << dir_ << "/chronyd.drift\n"
        << ntsLines;
    if (!out) {
      error_ = "cannot write " + conf;
      return false;
    }
  }
  const std::string log = dir_ + "/chronyd.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin from /dev/null, stdout into the log, and stderr onto the same file, so the -d output
  // ends up where Log() reads.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // -x: never touch the clock; -d: stay in the foreground, log to stderr;
  // -U: run as an ordinary user too (it needs no privilege on a high port).
  // -4/-6: with one address, no socket of the other family (whose wildcard
  // address another server may want).
  std::string a0 = program, a1 = "-x", a2 = "-d", a3 = "-f", a4 = conf, a5 = "-U";
  // "-4" for an address without ':', "-6" for one with it, none when both loopback addresses are
  // bound.
  std::string family = bindOnly_.empty() ? "" : bindOnly_.find(':') == std::string::npos ? "-4" : "-6";
  // These pointers point into the local strings above, which outlive the posix_spawn call.
  std::vector<char*> argv = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data()};
  if (geteuid() != 0) argv.push_back(a5.data());
  if (!family.empty()) argv.push_back(family.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno, hence strerror(rc).
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error_ = std::string("cannot start chronyd: ") + std::strerror(rc);
    return false;
  }
  // Stored before the wait, so Stop can end the process if it never answers.
  pid_ = pid;
  return WaitUntilServing(timeoutMs);
}

bool Chronyd::WaitUntilServing(int timeoutMs) {
  const std::string address = bindOnly_.empty() ? "127.0.0.1" : bindOnly_;
  sockaddr_storage to{};
  // to starts as an IPv4 address; one that parses as IPv6 switches the family and the length.
  socklen_t toLength = sizeof(sockaddr_in);
  auto* to4 = reinterpret_cast<sockaddr_in*>(&to);
  auto* to6 = reinterpret_cast<sockaddr_in6*>(&to);
  if (inet_pton(AF_INET6, address.c_str(), &to6->sin6_addr) == 1) {
    to6->sin6_family = AF_INET6;
    toLength = sizeof(sockaddr_in6);
  } else {
    to4->sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &to4->sin_addr);
  }
  const auto setPort = [&](std::uint16_t port) {
    if (to.ss_family == AF_INET6) {
      to6->sin6_port = htons(port);
    } else {
      to4->sin_port = htons(port);
    }
  };
  setPort(port_);
  const int fd = socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = "no UDP socket";
    return false;
  }
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // A 48-byte request with only its first byte set.
  unsigned char request[48] = {0x1B};
  unsigned char answer[512];
  bool serving = false;
  while (!serving && Clock::now() < end) {
    int status;
    // A child that has ended is reaped here, and pid_ = -1 keeps Stop from signalling its pid
    // again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "chronyd ended at start:\n" + Log();
      break;
    }
    // The result of sendto is ignored: a lost or refused datagram is just sent again next round.
    sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), toLength);
    // Ask again every 100 ms until it answers as a synchronized server.
    const auto roundEnd = std::min(end, Clock::now() + std::chrono::milliseconds(100));
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // A timeout or error ends this round, and the request is sent again.
      if (poll(&p, 1, MsLeft(roundEnd)) <= 0) break;
      const ssize_t n = recv(fd, answer, sizeof answer, MSG_DONTWAIT);
      // Only an answer of at least 48 bytes counts, with a leap indicator other than 3, a stratum
      // from 1 to 15 and mode 4 (server).
      const bool synchronized = n >= 48 && (answer[0] >> 6) != 3 && answer[1] >= 1 &&
                                answer[1] <= 15 && (answer[0] & 7) == 4;
      if (synchronized) {
        serving = true;
        break;
      }
    }
  }
  close(fd);
  // An empty error_ here means the deadline passed, not that the process ended.
  if (!serving && error_.empty()) {
    error_ = "chronyd did not answer on " + address + " port " + std::to_string(port_) + "\n" +
             Log();
  }
  // The key exchange port is tried only after NTP answers, against the same deadline, by TCP
  // connects 50 ms apart.
  if (serving && kePort_ != 0) {
    serving = false;
    setPort(kePort_);
    while (!serving && Clock::now() < end) {
      const int tcp = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      serving = tcp >= 0 && connect(tcp, reinterpret_cast<sockaddr*>(&to), toLength) == 0;
      if (tcp >= 0) close(tcp);
      // poll without descriptors serves as a 50 ms sleep.
      if (!serving) poll(nullptr, 0, 50);
    }
    if (!serving) {
      error_ = "chronyd's key exchange did not listen on " + address + " port " +
               std::to_string(kePort_) + "\n" + Log();
    }
  }
  return serving;
}

// Empty when the log does not exist or cannot be opened.
std::string Chronyd::Log() const {
  std::ifstream in(dir_ + "/chronyd.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// SIGTERM first with five seconds to exit, then SIGKILL and a blocking waitpid, so the child is
// always reaped.
void Chronyd::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!Reap(pid_, 5000)) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    // Errors are ignored: a folder that is left behind never stops the next Start.
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
  // Port() and KePort() read 0 after Stop; the fixed ports, the address and the NTS files stay for
  // the next Start.
  port_ = 0;
  kePort_ = 0;
}

// Only stores the paths; StartOnce copies the files when it builds the config.
void Chronyd::ServeNts(const std::string& certFile, const std::string& keyFile) {
  ntsCert_ = certFile;
  ntsKey_ = keyFile;
}
