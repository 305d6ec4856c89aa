// Starting a helper program (the mail program, the ping program) from an
// argument list, never through a shell, and waiting for it with a bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class TCancel;

// Standard stream choices for SpawnProgram besides an open descriptor.
inline constexpr int kSpawnDevNull = -1;  // connect the stream to /dev/null
inline constexpr int kSpawnInherit = -2;  // keep the caller's stream

// Starts argv[0] with the argument list argv, in a process group of its own,
// with default signal handling and an empty signal mask. argv[0] is a path;
// with searchPath a bare name is looked up in PATH. The three descriptors
// become the child's standard input, output and error.
// Returns the child's pid, or -1 when it could not be started.
pid_t SpawnProgram(const std::vector<std::string>& argv, bool searchPath, int stdinFd, int stdoutFd,
                   int stderrFd);

// Waits for the child until deadline; past it, or once cancel fires (may be
// null), the child's process group is killed and the child reaped. Returns
// the exit status (0..255), or -1 when it was killed, died of a signal, or
// could not be waited for.
int WaitProgram(pid_t pid, std::chrono::steady_clock::time_point deadline,
                const TCancel* cancel = nullptr);

// What WaitProgramOrLeave returns for a child it left running.
inline constexpr int kStillRunning = -2;
// As WaitProgram, but a child still running at deadline, or when cancel fires,
// is left running (a program the user now works in) and reaped in the
// background once it ends; kStillRunning then.
int WaitProgramOrLeave(pid_t pid, std::chrono::steady_clock::time_point deadline,
                       const TCancel* cancel = nullptr);
