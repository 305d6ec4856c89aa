#include "support/TimeDateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/Spawn.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

// A session-like bus: anyone may own any name and call anything.
std::string BusConfig(const std::string& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
         "Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" +
         socket +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// pid is reset so that stopping twice does nothing.
void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  WaitProgram(pid,
              Clock::now() + std::chrono::seconds(5));  // kills it past that
  pid = -1;
}

}  // namespace

bool TTimeDateBus::DaemonInstalled() { return access(kDaemon, X_OK) == 0; }

namespace {
// Reads from fd up to the first line feed (at most 10 s); the line without it.
std::string ReadLine(int fd) {
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // One deadline covers the whole line, so each poll's timeout shrinks. A timeout, end of file or
  // read error ends the loop with whatever was read.
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (r < 0 && errno == EINTR) continue;
    char c = 0;  // one byte at a time: nothing after the line may be swallowed
    if (r <= 0 || read(fd, &c, 1) != 1) break;
    line += c;
  }
  if (const auto end = line.find('\n'); end != std::string::npos) line.erase(end);
  return line;
}
}  // namespace

pid_t TTimeDateBus::StartAndReadLine(const std::vector<std::string>& argv, std::string& line,
                                     int* commands, int* replies) {
  // out carries the child's stdout back; in, its stdin, is made only when a command channel is
  // wanted.
  int out[2], in[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  if (commands && pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return -1;
  }
  const pid_t pid =
      SpawnProgram(argv, false, commands ? in[0] : kSpawnDevNull, out[1], kSpawnInherit);
  // Closing the parent's copy of the write end lets ReadLine see end of file if the child dies.
  close(out[1]);
  if (commands) close(in[0]);
  // When the spawn fails, line is left as the caller passed it.
  if (pid > 0) line = ReadLine(out[0]);
  if (commands) {
    *commands = in[1];
    *replies = out[0];
  } else {
    close(out[0]);
  }
  return pid;
}

bool TTimeDateBus::Command(const std::string& line) {
  if (commands_ < 0) return false;
  const std::string text = line + "\n";
  // False on a short write, or when the reply is anything but exactly "OK", including a 10 s
  // timeout.
  return write(commands_, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
         ReadLine(replies_) == "OK";
}

TTimeDateBus::TTimeDateBus(const Setup& setup) {
  const std::string config = (dir_.path() / "bus.conf").string();
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(config) << BusConfig((dir_.path() / "bus").string());
  std::string address;
  daemon_ = StartAndReadLine(
      {kDaemon, "--config-file=" + config, "--nofork", "--nopidfile", "--print-address"}, address);
  // --print-address prints a "unix:" address; anything else, including an empty line after a
  // timeout, leaves ok_ false.
  if (address.rfind("unix:", 0) != 0) {
    why_ = "the private bus did not start";
    return;
  }
  env_ = std::make_unique<TScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", address);
  if (setup.service) {
    std::string ready;
    standIn_ = StartAndReadLine({TW_TIMEDATE_STANDIN, "--ntp", setup.ntp ? "1" : "0", "--synced",
                                 setup.synced ? "1" : "0", "--auth", setup.auth, "--hang",
                                 setup.hang ? "1" : "0", "--log", (dir_.path() / "calls").string()},
                                ready);
    if (ready != "READY") {
      why_ = "the stand-in service did not start";
      return;
    }
  }
  if (setup.login || setup.network) {
    std::string ready;
    laptop_ = StartAndReadLine({TW_LAPTOP_STANDIN, "--login", setup.login ? "1" : "0", "--network",
                                setup.network ? "1" : "0", "--state", std::to_string(setup.state),
                                "--metered", std::to_string(setup.metered)},
                               ready, &commands_, &replies_);
    if (ready != "READY") {
      why_ = "the logind and NetworkManager stand-in did not start";
      return;
    }
  }
  ok_ = true;
}

TTimeDateBus::~TTimeDateBus() {
  // Pipes are closed first, then the children are stopped in the reverse order of their start, the
  // bus daemon last, and the environment variable is reset at the end.
  if (commands_ >= 0) close(commands_);
  if (replies_ >= 0) close(replies_);
  Stop(laptop_);
  Stop(standIn_);
  Stop(daemon_);
  env_.reset();
}

std::vector<TTimeDateBus::Call> TTimeDateBus::Calls() const {
  std::vector<Call> calls;
  std::ifstream in(dir_.path() / "calls");
  // Each log line holds four whitespace-separated numbers: microseconds, then the relative,
  // interactive and allow-interactive flags. For example, "1000000 1 0 1" is a relative call of
  // one second that is not interactive but allows it. Lines that do not parse are skipped, and any
  // non-zero flag is true.
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Call call;
    int relative = 0, interactive = 0, allow = 0;
    if (fields >> call.usec >> relative >> interactive >> allow) {
      call.relative = relative != 0;
      call.interactive = interactive != 0;
      call.allowInteractive = allow != 0;
      calls.push_back(call);
    }
  }
  return calls;
}
