// The system's time-and-date service (org.freedesktop.timedate1 on the system
// bus, systemd-timedated): setting the clock through it, so that the desktop's
// authorization policy decides, and reading whether it keeps the clock in step
// by itself; beside it the search for a running time daemon where that service
// is absent. Plain C++ on sd-bus, so programs without Qt use it as well. Every
// call is bounded by its time-out, connecting and authenticating included, and
// ends early when the calling thread's cancellation handle (CurrentCancel)
// fires; the callers run it off the GUI thread. The bus is the one DBUS_SYSTEM_BUS_ADDRESS
// names, else the system's. libsystemd is loaded at the first call, not linked;
// without it the service counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How the service answered a request to set the clock.
enum class TTimeDateAnswer {
  Set,            // the clock was set
  Unavailable,    // no bus, or no such service on it
  NotAuthorized,  // the authorization policy said no (or wanted to ask and was
                  // not allowed to)
  AutomaticSync,  // the service keeps the clock in step itself (NTP on) and
                  // refuses
  Failed,         // any other error, or no answer in time
};

// SetTime(usec, relative, interactive): usec is the UTC time since 1970, or
// with relative the microseconds to add to the service's clock when it acts
// (so the time a prompt takes is not lost). With interactive the request also
// allows interactive authorization, so the desktop may prompt.
TTimeDateAnswer TimeDateSetTime(std::int64_t usec, bool relative, bool interactive, int timeoutMs);

// Loads sd-bus from `name` from the next call on ("" restores the default
// libsystemd.so.0), for tests of a system without it.
void TimeDateSetLibraryName(const std::string& name);

// The service's NTP (automatic synchronization on) and NTPSynchronized
// properties.
struct TTimeDateNtp {
  bool ntp = false;
  bool synchronized = false;
};
// std::nullopt when the service is absent or did not answer in time.
std::optional<TTimeDateNtp> TimeDateReadNtp(int timeoutMs);

// A system time service that keeps the clock in step.
struct TSystemTimeService {
  bool active = false;        // the time-and-date service has NTP on, or a time daemon runs
  bool synchronized = false;  // and it reports the clock synchronized
};
// Asks the time-and-date service; where it is absent, looks for a running
// chronyd, ntpd or systemd-timesyncd under procDir and takes the kernel's
// synchronization state (the maximum error under 16 s, as the service judges
// it). timeoutMs bounds the whole exchange with the service.
TSystemTimeService FindSystemTimeService(int timeoutMs, const std::string& procDir);
// The same under the process folder set below ("/proc" unless changed).
TSystemTimeService FindSystemTimeService(int timeoutMs);
// Where FindSystemTimeService(timeoutMs) looks for running daemons from now on
// ("" = /proc); test programs point it at a folder of their own, so that the
// machine's own daemons never show in a test.
void SetTimeDaemonProcDir(const std::string& procDir);
// Whether a process of one of those daemons runs (its comm under procDir).
bool TimeDaemonRunning(const std::string& procDir);
