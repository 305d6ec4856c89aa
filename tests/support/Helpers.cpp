/*
 * Support routines for tests: locating test data, reading files and NUL-separated records, a
 * self-removing temporary folder, a fixture server spawned with its stdout on a pipe whose first
 * line gives its port, a bound but non-listening TCP port, a scoped environment variable, and
 * checks run in a forked child inside a fresh network namespace. port() means something only after
 * Start succeeded, and Stop, also run by the destructor, may be called more than once.
 */
#include "Helpers.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/Spawn.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string HandoffData(const std::string& name) {
  return std::string(TW_TEST_DATA) + "/handoffs/" + name;
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ReadRecords(const fs::path& path) {
  const std::string all = ReadWholeFile(path);
  std::vector<std::string> out;
  std::size_t start = 0;
  // Each record ends at a NUL, and bytes after the last NUL are dropped: a, NUL, b, NUL gives {a,
  // b}; a, NUL, b gives {a}; an empty or missing file gives none.
  for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
    out.push_back(all.substr(start, end - start));
  }
  return out;
}

TTempDir::TTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tidewell-handoffs-XXXXXX").string();
  // mkdtemp fills in the X's in place; on failure path_ stays empty and the destructor removes
  // nothing.
  if (mkdtemp(tmpl.data())) path_ = tmpl;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

bool TServerProcess::Start(const std::vector<std::string>& argv, std::string& why) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why = "pipe failed";
    return false;
  }
  pid_ = SpawnProgram(argv, true, kSpawnDevNull, fds[1], kSpawnDevNull);
  // The parent's copy of the write end is closed so the read end reports end of file once the
  // child exits.
  close(fds[1]);
  // Kept even when the spawn failed, so Stop still closes it.
  output_ = fds[0];
  if (pid_ < 0) {
    why = "could not start " + argv[0];
    return false;
  }
  // Read the first line, bounded: a slow interpreter start is fine, a hang is not.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{output_, POLLIN, 0};
    const int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (r < 0 && errno == EINTR) continue;
    char buf[256];
    // A timeout makes r 0, hence n 0, and the start fails with the output read so far.
    const ssize_t n = r > 0 ? read(output_, buf, sizeof buf) : 0;
    if (n <= 0) {
      why = "no port announced by " + argv[0] + " (output so far: " + line + ")";
      return false;
    }
    line.append(buf, static_cast<std::size_t>(n));
  }
  // "PORT 8000" from our fixture, "Serving HTTP on 127.0.0.1 port 8000 (...)" from http.server.
  std::size_t at = line.find("PORT ");
  // "PORT " wins over "port "; digits start 5 bytes past the match and atoi stops at the first
  // non-digit, giving 0 when none follow.
  if (at == std::string::npos) at = line.find("port ");
  const std::size_t digits = at == std::string::npos ? at : at + 5;
  port_ = digits == std::string::npos ? 0 : std::atoi(line.c_str() + digits);
  if (port_ <= 0) why = "unexpected first line: " + line;
  return port_ > 0;
}

void TServerProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    WaitProgram(pid_, Clock::now() + std::chrono::seconds(5));  // kills it past that
    // Reset so a later Stop, such as the destructor's, does nothing more.
    pid_ = -1;
  }
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
}

TRefusingPort::TRefusingPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 lets bind pick a free port, and with no listen call a connection to it is refused; if
  // socket or bind fails, port_ stays 0.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port_ = ntohs(a.sin_port);
  }
}

TRefusingPort::~TRefusingPort() {
  if (fd_ >= 0) close(fd_);
}

TScopedEnv::TScopedEnv(const char* name, const std::string& value) : name_(name) {
  const char* old = getenv(name);
  had_ = old != nullptr;
  // The old value is copied before setenv, which may replace the string getenv pointed at.
  if (had_) old_ = old;
  setenv(name, value.c_str(), 1);
}

TScopedEnv::~TScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

namespace {

bool WriteProc(const char* path, const char* value) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Success only when the whole value went out in one write.
  const bool ok = write(fd, value, strlen(value)) == static_cast<ssize_t>(strlen(value));
  close(fd);
  return ok;
}

bool LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
  // The current flags are read first so that only up and running are added and every other flag is
  // kept.
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool SetUpPrivateNetwork(const TPrivateNetwork& net) {
  // /proc/sys/net belongs to the namespace of whoever opens it.
  if (net.loopbackUp && !LoopbackUp()) return false;
  if (net.pingSockets && !WriteProc("/proc/sys/net/ipv4/ping_group_range", "0 2147483647")) {
    return false;
  }
  // A system without IPv6 has no such switch for it.
  const char* const ipv6Echo = "/proc/sys/net/ipv6/icmp/echo_ignore_all";
  // Echo counts as ignored only once the IPv4 switch is set; a failed IPv6 write is accepted only
  // when that file is absent.
  return !net.ignoreEcho || (WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1") &&
                             (WriteProc(ipv6Echo, "1") || access(ipv6Echo, F_OK) != 0));
}

int RunInPrivateNetwork(const TPrivateNetwork& net, const std::function<int()>& check,
                        int timeoutMs) {
  const pid_t pid = fork();
  if (pid < 0) return kNoPrivateNetwork;
  if (pid == 0) {
    // The child: only _exit from here, so the test framework's state is left alone.
    if (unshare(CLONE_NEWNET) != 0) _exit(kNoPrivateNetwork);
    if (!SetUpPrivateNetwork(net)) _exit(kNoPrivateNetwork);
    const int result = check();
    // Results outside 0..249 become 249, so only a namespace failure reports kNoPrivateNetwork: -1
    // and 300 both give 249.
    _exit(result < 0 || result >= kNoPrivateNetwork ? 249 : result);
  }
  return WaitProgram(pid, Clock::now() + std::chrono::milliseconds(timeoutMs));
}
