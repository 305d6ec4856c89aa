/*
 * Sets the machine's clock by trying its own right, then a spawned set-time helper, then the
 * time-and-date service, and stops at the first that succeeds. Reading the time and zone goes to
 * ReadOnlySystemClock. Apply runs this chain for both SetTime and CorrectBy, and records in
 * lastRefusal_ why the last request failed. Helpers run through posix_spawn, and WaitFor waits on
 * a pidfd with cancellation, killing any helper still running at the deadline.
 */
#include "RealClock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "Cancel.h"
#include "TimeDate.h"

namespace {

constexpr int kHelperTimeoutMs = 5000;

// Waits for the child until the deadline; its wait status, or false on time-out.
bool WaitFor(pid_t pid, int timeoutMs, int& status) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The pidfd becomes readable when the child exits; if pidfd_open fails, the loop polls waitpid
  // every 10 ms instead.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    // Checking waitpid before each wait catches a child that exited before the pidfd was opened.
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
      // Readiness and time-out both lead back to waitpid, and only ECANCELED from the thread's
      // CurrentCancel leaves the loop early.
      pollfd p{pidfd, POLLIN, 0};
      // EINTR: go round again; the end of the call that waits kills the helper.
      if (PollOrCancel(p, static_cast<int>(left), CurrentCancel()) < 0 && errno == ECANCELED) break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
    }
  }
  if (pidfd >= 0) close(pidfd);
  // A helper still running at the deadline or on cancel is killed and reaped, retrying waitpid on
  // EINTR, so no zombie stays behind.
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

}  // namespace

TClockWithHelper::TClockWithHelper(std::string helperPath, unsigned ways)
    : helperPath_(std::move(helperPath)), ways_(ways) {}

void TClockWithHelper::GetSystemTime(TSystemTime& st) { ReadOnlySystemClock().GetSystemTime(st); }

std::uint32_t TClockWithHelper::GetTimeZoneInformation(TTimeZoneInformation& tz) {
  return ReadOnlySystemClock().GetTimeZoneInformation(tz);
}

// Records the reason and returns false, so a caller can refuse in one statement.
bool TClockWithHelper::Refuse(TClockRefusal why) {
  lastRefusal_ = why;
  return false;
}

bool TClockWithHelper::SetSystemTime(const TSystemTime& st) {
  timespec ts{};
  if (!SystemTimeToTimespec(st, ts)) return Refuse(TClockRefusal::Other);
  return SetTime(ts);
}

bool TClockWithHelper::SetTime(const timespec& ts) {
  return Apply(false, ts, 0) != TClockCorrection::Refused;
}

TClockCorrection TClockWithHelper::CorrectBy(std::int64_t offsetNs) {
  return Apply(true, timespec{}, offsetNs);
}

TClockCorrection TClockWithHelper::Apply(bool relative, const timespec& utc,
                                         std::int64_t offsetNs) {
  // Only a relative correction that SlewsOffset accepts is slewed, and an absolute time always
  // steps.
  const bool slew = relative && SlewsOffset(offsetNs);
  const TClockCorrection done = slew ? TClockCorrection::Slewed : TClockCorrection::Stepped;
  // A step by an offset goes to the clock read again at each way, so the time
  // the ways before took is not lost.
  const auto target = [&] { return relative ? NsTimespec(TimespecNs(Now()) + offsetNs) : utc; };
  const auto refuse = [this](TClockRefusal why) {
    lastRefusal_ = why;
    return TClockCorrection::Refused;
  };
  // Reset first, so a success leaves None while each refusing path sets its own reason.
  lastRefusal_ = TClockRefusal::None;
  if (ways_ & kOwnRight) {
    int error = 0;
    if (slew) {
      error = SlewRealClock(offsetNs);
    } else {
      const timespec to = target();
      if (clock_settime(CLOCK_REALTIME, &to) != 0) error = errno;
    }
    if (error == 0) return done;
    // EPERM means the right is missing and the chain moves on; any other error ends it at once
    // with Other.
    if (error != EPERM) return refuse(TClockRefusal::Other);
  }
  // A helper that is missing, not permitted or refuses leaves the request to the service.
  if ((ways_ & kSetTimeHelper) && !helperPath_.empty()) {
    // Any status other than Set, including -1 for start failure, signal or time-out, falls through
    // to the service.
    const int status = slew ? RunSlewHelper(helperPath_, offsetNs, kHelperTimeoutMs)
                            : RunSetTimeHelper(helperPath_, target(), kHelperTimeoutMs);
    if (status == static_cast<int>(TSetTimeStatus::Set)) return done;
  }
  // An absolute time is truncated to microseconds: tv_sec 10 and tv_nsec 1500999 give 10001500.
  if (ways_ & kTimeService) {
    // The service cannot slew: it steps, by the offset from its own clock
    // when the correction is one.
    const std::int64_t usec = relative ? RoundedMicroseconds(offsetNs)
                                       : static_cast<std::int64_t>(utc.tv_sec) * 1000000 +
                                             utc.tv_nsec / 1000;
    // Allowing the prompt also lengthens the reply time from 3 s to 25 s, so the user has time to
    // answer.
    const bool prompt = Interactive();
    switch (TimeDateSetTime(usec, relative, prompt, prompt ? kServicePromptMs : kServiceQuietMs)) {
      case TTimeDateAnswer::Set:
        return TClockCorrection::Stepped;
      case TTimeDateAnswer::NotAuthorized:
        return refuse(TClockRefusal::NotAuthorized);
      case TTimeDateAnswer::AutomaticSync:
        return refuse(TClockRefusal::AutomaticSync);
      case TTimeDateAnswer::Failed:
        return refuse(TClockRefusal::Other);
      // An unavailable service falls through to NoRight, the same as having no way at all.
      case TTimeDateAnswer::Unavailable:
        break;
    }
  }
  return refuse(TClockRefusal::NoRight);
}

std::string SetTimeArgument(const timespec& ts) {
  char text[48];
  // %09ld pads the nanoseconds: tv_sec 5 with tv_nsec 42 gives "5.000000042".
  std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(ts.tv_sec), ts.tv_nsec);
  return text;
}

std::string SlewArgument(std::int64_t offsetNs) {
  // Negating in unsigned arithmetic keeps the most negative int64 from overflowing; -1500000000 ns
  // becomes "-1.500000000".
  const std::uint64_t magnitude = offsetNs < 0 ? 0 - static_cast<std::uint64_t>(offsetNs)
                                               : static_cast<std::uint64_t>(offsetNs);
  char text[48];
  std::snprintf(text, sizeof text, "%s%llu.%09llu", offsetNs < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 1000000000),
                static_cast<unsigned long long>(magnitude % 1000000000));
  return text;
}

namespace {

int RunHelper(const std::string& path, std::vector<std::string> arguments, int timeoutMs) {
  std::string program = path;
  // posix_spawn takes non-const char pointers, so argv points into local copies (program and the
  // by-value arguments) that outlive the spawn.
  std::vector<char*> argv{program.data()};
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The helper gets an empty environment.
  char* envp[] = {nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The helper's own words ("tidewell-settime: refused: ...") stay out of the
  // caller's output: its exit status says why, and the caller tells it in its own words.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Closes every descriptor from 3 upward in the child, so only the three /dev/null ends are
  // inherited.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;

  int status = 0;
  if (!WaitFor(pid, timeoutMs, status)) return -1;
  // Death by a signal also gives -1, which no exit status can be.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunSetTimeHelper(const std::string& path, const timespec& ts, int timeoutMs) {
  return RunHelper(path, {SetTimeArgument(ts)}, timeoutMs);
}

int RunSlewHelper(const std::string& path, std::int64_t offsetNs, int timeoutMs) {
  return RunHelper(path, {kSlewOption, SlewArgument(offsetNs)}, timeoutMs);
}
