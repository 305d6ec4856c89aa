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

void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  WaitProgram(pid,
              Clock::now() + std::chrono::seconds(5));  // kills it past that
  pid = -1;
}

}  // namespace

bool TTimeDateBus::DaemonInstalled() { return access(kDaemon, X_OK) == 0; }

pid_t TTimeDateBus::StartAndReadLine(const std::vector<std::string>& argv, std::string& line) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = SpawnProgram(argv, false, kSpawnDevNull, fds[1], kSpawnInherit);
  close(fds[1]);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (pid > 0 && line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    const int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (r < 0 && errno == EINTR) continue;
    char buf[256];
    const ssize_t n = r > 0 ? read(fds[0], buf, sizeof buf) : 0;
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (const auto end = line.find('\n'); end != std::string::npos) line.erase(end);
  return pid;
}

TTimeDateBus::TTimeDateBus(const Setup& setup) {
  const std::string config = (dir_.path() / "bus.conf").string();
  std::ofstream(config) << BusConfig((dir_.path() / "bus").string());
  std::string address;
  daemon_ = StartAndReadLine(
      {kDaemon, "--config-file=" + config, "--nofork", "--nopidfile", "--print-address"}, address);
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
  ok_ = true;
}

TTimeDateBus::~TTimeDateBus() {
  Stop(standIn_);
  Stop(daemon_);
  env_.reset();
}

std::vector<TTimeDateBus::Call> TTimeDateBus::Calls() const {
  std::vector<Call> calls;
  std::ifstream in(dir_.path() / "calls");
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
