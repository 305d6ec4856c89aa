#include "RealClock.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kHelperTimeoutMs = 5000;

// Waits for the child until the deadline; its wait status, or false on time-out.
bool WaitFor(pid_t pid, int timeoutMs, int& status) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const int pidfd = pidfd_open(pid, 0);
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (pidfd >= 0) close(pidfd);
      return true;
    }
    if (done < 0 && errno != EINTR) {
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));  // EINTR: go round again
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
    }
  }
  if (pidfd >= 0) close(pidfd);
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

}  // namespace

TRealClock::TRealClock(std::string helperPath)
    : reader_([]() -> TSystemClock& {
        SetSystemClock(nullptr);
        return SystemClock();
      }()),
      helperPath_(std::move(helperPath)) {}

void TRealClock::GetSystemTime(TSystemTime& st) { reader_.GetSystemTime(st); }

std::uint32_t TRealClock::GetTimeZoneInformation(TTimeZoneInformation& tz) {
  return reader_.GetTimeZoneInformation(tz);
}

bool TRealClock::SetSystemTime(const TSystemTime& st) {
  timespec ts{};
  if (!SystemTimeToTimespec(st, ts)) return false;
  if (clock_settime(CLOCK_REALTIME, &ts) == 0) return true;
  if (errno != EPERM || helperPath_.empty()) return false;
  return RunSetTimeHelper(helperPath_, ts, kHelperTimeoutMs) ==
         static_cast<int>(TSetTimeStatus::Set);
}

bool SystemTimeToTimespec(const TSystemTime& st, timespec& ts) {
  if (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31 || st.wHour > 23 ||
      st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999)
    return false;
  tm t{};
  t.tm_year = st.wYear - 1900;
  t.tm_mon = st.wMonth - 1;
  t.tm_mday = st.wDay;
  t.tm_hour = st.wHour;
  t.tm_min = st.wMinute;
  t.tm_sec = st.wSecond;
  const time_t seconds = timegm(&t);
  if (seconds < 0 || t.tm_mday != st.wDay) return false;  // before 1970, or a day the month lacks
  ts.tv_sec = seconds;
  ts.tv_nsec = static_cast<long>(st.wMilliseconds) * 1000000L;
  return true;
}

std::string SetTimeArgument(const timespec& ts) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(ts.tv_sec), ts.tv_nsec);
  return text;
}

int RunSetTimeHelper(const std::string& path, const timespec& ts, int timeoutMs) {
  std::string argument = SetTimeArgument(ts);
  std::string program = path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  char* envp[] = {nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;

  int status = 0;
  if (!WaitFor(pid, timeoutMs, status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
