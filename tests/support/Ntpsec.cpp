/*
 * Runs the unpacked ntpd as a child process for the tests. Start writes ntp.conf into the given
 * folder and spawns ntpd through setpriv, with its output appended to ntpd.log. WaitSynchronized
 * sends NTP client requests on loopback until an answer shows a synchronized server, and Stop
 * terminates and reaps the child. pid_ is -1 whenever no child is held, and Start calls Stop
 * first, so one object holds at most one ntpd.
 */
#include "support/Ntpsec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// setpriv starts ntpd with the clock-setting capability removed from both its bounding and
// inheritable sets.
constexpr char kSetpriv[] = "/usr/bin/setpriv";

}  // namespace

TNtpsec::~TNtpsec() { Stop(); }

std::string TNtpsec::Program() {
  const std::string path = std::string(TW_SOURCE_DIR) + "/build/ntpsec/usr/sbin/ntpd";
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

bool TNtpsec::Start(const std::string& dir, const std::string& upstream, const std::string& from,
                    const std::string& certFile, const std::string& keyFile) {
  // dir_ is set before any check can fail, so Log reads this folder's log even when Start returns
  // false.
  Stop();
  dir_ = dir;
  const std::string program = Program();
  if (program.empty() || access(kSetpriv, X_OK) != 0) {
    error_ = "ntpd (build/ntpsec) or setpriv is missing";
    return false;
  }
  const std::string conf = dir + "/ntp.conf";
  {
    std::ofstream out(conf);
    // minpoll 3 and maxpoll 4 are powers of two in seconds, so the upstream is polled every 8 to
    // 16 seconds.
    out << "server " << upstream << " iburst minpoll 3 maxpoll 4\n"
        << "disable kernel\n"
        // Only these addresses: the wildcard ones would take the upstream's port.
        << "interface ignore wildcard\n"
        << "interface listen 127.0.0.1\n"
        << "interface listen " << from << "\n"
        << "nts enable\n"
        << "nts cert " << certFile << "\n"
        << "nts key " << keyFile << "\n"
        << "nts cookie " << dir << "/nts-keys\n"
        << "driftfile " << dir << "/ntp.drift\n";
    // The stream is tested once after all writes; a failed open leaves it false too.
    if (!out) {
      error_ = "cannot write " + conf;
      return false;
    }
  }
  const std::string log = dir + "/ntpd.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin comes from /dev/null, fd 1 is the log opened for appending, and fd 2 duplicates fd 1, so
  // both streams land in ntpd.log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // -n: stay in the foreground. Never the right to set the clock.
  std::string a0 = kSetpriv, a1 = "--bounding-set=-sys_time", a2 = "--inh-caps=-sys_time",
              a3 = "--", a4 = program, a5 = "-n", a6 = "-c", a7 = conf, a8 = "-l", a9 = log;
  // argv points into the strings' buffers, so they must outlive posix_spawn.
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(),
                  a6.data(), a7.data(), a8.data(), a9.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting errno, hence strerror(rc).
  const int rc = posix_spawn(&pid, kSetpriv, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error_ = std::string("cannot start ntpd: ") + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  return true;
}

bool TNtpsec::WaitSynchronized(int timeoutMs) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(123);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool synchronized = false;
  while (!synchronized && std::chrono::steady_clock::now() < end) {
    int status;
    // A child that already exited is reaped here and pid_ cleared, so Stop does not signal a
    // reaped pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "ntpd ended:\n" + Log();
      break;
    }
    unsigned char request[48] = {0x23};
    unsigned char answer[512];
    sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 500) > 0) {
      const ssize_t n = recv(fd, answer, sizeof answer, MSG_DONTWAIT);
      // Synchronized means a full 48-byte header whose leap indicator is not 3 (alarm) and whose
      // stratum lies between 1 and 15.
      synchronized = n >= 48 && (answer[0] >> 6) != 3 && answer[1] >= 1 && answer[1] <= 15;
    }
    // ntpd reports a new state after its next poll of the upstream, seconds apart.
    if (!synchronized) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (fd >= 0) close(fd);
  // An error set earlier, such as ntpd having ended, is kept rather than overwritten.
  if (!synchronized && error_.empty()) error_ = "ntpd did not synchronize:\n" + Log();
  return synchronized;
}

void TNtpsec::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  // The wait after SIGTERM has no time limit.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string TNtpsec::Log() const {
  std::ifstream in(dir_ + "/ntpd.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
