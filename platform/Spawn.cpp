/*
 * Starts helper programs with posix_spawn or posix_spawnp from an argument vector and bounds the
 * wait for them. SpawnProgram puts each child in its own process group with a clean signal state.
 * WaitFor is shared by WaitProgram and WaitProgramOrLeave and watches the child through a pidfd,
 * or through WNOHANG polling when pidfd_open is unavailable. At the deadline or on cancellation it
 * either kills the child's group and reaps it, or hands the child to a reaper thread.
 */
#include "Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>

#include "Cancel.h"

extern char** environ;

namespace {

// Adds the file action that gives the child `target` from `fd`.
bool RouteStream(posix_spawn_file_actions_t& actions, int target, int fd) {
  if (fd == kSpawnInherit) return true;
  if (fd == kSpawnDevNull) {
    // The child's stdin opens /dev/null for reading; stdout and stderr open it for writing.
    const int mode = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", mode, 0) == 0;
  }
  // dup2 onto the target also clears close-on-exec there.
  return posix_spawn_file_actions_adddup2(&actions, fd, target) == 0;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  // The value is clamped to 0 once the deadline has passed, and to one billion ms so it fits the
  // int that poll takes.
  return left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
}

// A child that died of a signal has no exit code and yields -1, which is the same value as a kill
// or a failed wait.
int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Reaps the child; -1 for a signal or a failed wait.
int Reap(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Only a wait that returned this pid gives a status; ECHILD or another error gives -1.
  return r == pid ? StatusOf(status) : -1;
}

int KillAndReap(pid_t pid) {
  // The negative pid works because SpawnProgram's setpgroup(0) gives the child a group whose id is
  // its own pid.
  kill(-pid, SIGKILL);  // the program's own group, with whatever it started
  kill(pid, SIGKILL);
  // The exit status is discarded: a killed child always counts as -1.
  Reap(pid);
  return -1;
}

}  // namespace

pid_t SpawnProgram(const std::vector<std::string>& argv, bool searchPath, int stdinFd, int stdoutFd,
                   int stderrFd) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers stay valid because argv outlives the spawn call; posix_spawn takes non-const
  // char* but leaves the strings unchanged.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Signals the caller ignores would stay ignored across exec; listing them here resets each one
  // to its default in the child.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  bool ok = RouteStream(actions, STDIN_FILENO, stdinFd) &&
            RouteStream(actions, STDOUT_FILENO, stdoutFd) &&
            RouteStream(actions, STDERR_FILENO, stderrFd) &&
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                POSIX_SPAWN_SETSIGDEF) == 0 &&
            posix_spawnattr_setpgroup(&attr, 0) == 0 &&
            posix_spawnattr_setsigmask(&attr, &none) == 0 &&
            posix_spawnattr_setsigdefault(&attr, &defaults) == 0;
  pid_t pid = -1;
  if (ok) {
    // The program is spawned only if every file action and attribute was set; any failure along
    // the way returns -1.
    const int rc = searchPath ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                              : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    if (rc != 0) pid = -1;
  }
  // Both objects are destroyed on every path that got past their initialisation.
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

namespace {

// A child left running is reaped by a thread of its own, so it leaves no zombie.
int LeaveRunning(pid_t pid) {
  // Detached, the thread blocks in waitpid until the child ends, so no zombie remains after the
  // caller has moved on.
  std::thread([pid] { Reap(pid); }).detach();
  return kStillRunning;
}

int WaitFor(pid_t pid, std::chrono::steady_clock::time_point deadline, const TCancel* cancel,
            bool leave) {
  if (pid <= 0) return -1;
  const auto late = [pid, leave] { return leave ? LeaveRunning(pid) : KillAndReap(pid); };
#ifdef SYS_pidfd_open
  // A pidfd becomes readable when the child exits, so the wait costs one poll rather than repeated
  // checks.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int r;
    do {
      r = PollOrCancel(p, RemainingMs(deadline), cancel);
    } while (r < 0 && errno == EINTR);
    close(pidfd);
    // Anything other than readiness ends in late(): the deadline, a cancellation, or a poll error
    // other than EINTR.
    return r > 0 ? Reap(pid) : late();
  }
#endif
  // Kernels without pidfds: look every few milliseconds.
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child is still running.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return StatusOf(status);
    if (r < 0 && errno != EINTR) return -1;
    if (RemainingMs(deadline) == 0 || (cancel && cancel->Cancelled())) return late();
    // A 5 ms step: a child that ends is noticed within about 5 ms, and the deadline is checked at
    // the same rate.
    const timespec step{0, 5'000'000};
    nanosleep(&step, nullptr);
  }
}

}  // namespace

int WaitProgram(pid_t pid, std::chrono::steady_clock::time_point deadline, const TCancel* cancel) {
  return WaitFor(pid, deadline, cancel, false);
}

int WaitProgramOrLeave(pid_t pid, std::chrono::steady_clock::time_point deadline,
                       const TCancel* cancel) {
  return WaitFor(pid, deadline, cancel, true);
}
