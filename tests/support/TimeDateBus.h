// A private D-Bus bus with the stand-in time-and-date service on it, for the
// tests of setting the clock through that service and reading its state, and
// when asked the stand-ins of logind and NetworkManager, driven by commands.
// While it lives, DBUS_SYSTEM_BUS_ADDRESS names the private bus, so nothing
// in the test process can reach the machine's own service.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/Helpers.h"

class TTimeDateBus {
 public:
  struct Setup {
    bool service = true;       // false: the bus without the service
    bool ntp = false;          // NTP on: SetTime is refused (automatic synchronization)
    bool synced = false;       // NTPSynchronized
    const char* auth = "yes";  // "yes", "no" or "prompt" (authorized only interactively)
    bool hang = false;         // SetTime is never answered
    bool login = false;        // logind's stand-in, which sends PrepareForSleep
    bool network = false;      // NetworkManager's stand-in, with these properties:
    unsigned state = 70;       // State (NMState)
    unsigned metered = 4;      // Metered (NMMetered; 4: guessed not metered)
  };
  // One SetTime request as the stand-in received it.
  struct Call {
    std::int64_t usec = 0;
    bool relative = false;
    bool interactive = false;       // the method's argument
    bool allowInteractive = false;  // the message's allow-interactive-authorization flag
  };

  explicit TTimeDateBus(const Setup& setup);
  ~TTimeDateBus();
  TTimeDateBus(const TTimeDateBus&) = delete;
  TTimeDateBus& operator=(const TTimeDateBus&) = delete;

  // False (with Why) when the bus or the stand-in did not start; tests skip
  // then only when dbus-daemon is not installed.
  bool Ok() const { return ok_; }
  const std::string& Why() const { return why_; }
  static bool DaemonInstalled();
  std::vector<Call> Calls() const;
  // A command to the logind and NetworkManager stand-ins ("sleep 1", "sleep 0",
  // "state N", "metered N"); true once the signal is on the bus.
  bool Command(const std::string& line);

 private:
  // Starts argv with its standard output on a pipe and waits for its first
  // line.
  // With commands, its standard input stays open on a pipe (*commands) and
  // its output too (*replies).
  pid_t StartAndReadLine(const std::vector<std::string>& argv, std::string& line,
                         int* commands = nullptr, int* replies = nullptr);

  TTempDir dir_;
  pid_t daemon_ = -1;
  pid_t standIn_ = -1;
  pid_t laptop_ = -1;  // logind's and NetworkManager's stand-in
  int commands_ = -1;
  int replies_ = -1;
  std::unique_ptr<TScopedEnv> env_;
  bool ok_ = false;
  std::string why_;
};
