#include "TimeDate.h"

#include <dirent.h>
#include <sys/timex.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "LazyLibrary.h"

namespace {

constexpr const char* kService = "org.freedesktop.timedate1";
constexpr const char* kPath = "/org/freedesktop/timedate1";
constexpr const char* kInterface = "org.freedesktop.timedate1";

// The sd-bus entry points used here, looked up at the first call, so that a
// program that never talks to the service (a plain query of the command-line
// client) never maps libsystemd and the libraries it pulls in.
struct TSdBus {
  decltype(&sd_bus_open_system) open_system;
  decltype(&sd_bus_close_unref) close_unref;
  decltype(&sd_bus_call) call;
  decltype(&sd_bus_error_free) error_free;
  decltype(&sd_bus_error_has_name) error_has_name;
  decltype(&sd_bus_message_new_method_call) message_new_method_call;
  decltype(&sd_bus_message_append) message_append;
  decltype(&sd_bus_message_read) message_read;
  decltype(&sd_bus_message_set_allow_interactive_authorization)
      message_set_allow_interactive_authorization;
  decltype(&sd_bus_message_unref) message_unref;
};

bool FillSdBus(void* lib, TSdBus& found) {
  using Library = TLazyLibrary<TSdBus>;
  return Library::Lookup(lib, "sd_bus_open_system", found.open_system) &&
         Library::Lookup(lib, "sd_bus_close_unref", found.close_unref) &&
         Library::Lookup(lib, "sd_bus_call", found.call) &&
         Library::Lookup(lib, "sd_bus_error_free", found.error_free) &&
         Library::Lookup(lib, "sd_bus_error_has_name", found.error_has_name) &&
         Library::Lookup(lib, "sd_bus_message_new_method_call", found.message_new_method_call) &&
         Library::Lookup(lib, "sd_bus_message_append", found.message_append) &&
         Library::Lookup(lib, "sd_bus_message_read", found.message_read) &&
         Library::Lookup(lib, "sd_bus_message_set_allow_interactive_authorization",
                         found.message_set_allow_interactive_authorization) &&
         Library::Lookup(lib, "sd_bus_message_unref", found.message_unref);
}

// Without the library the service counts as absent.
TLazyLibrary<TSdBus> sdLibrary("libsystemd.so.0", FillSdBus);

std::uint64_t Usec(int timeoutMs) {
  return static_cast<std::uint64_t>(timeoutMs > 0 ? timeoutMs : 1) * 1000u;
}

// One connection to the system bus for one exchange.
class TBus {
 public:
  explicit TBus(const TSdBus& sd) : sd_(sd) {
    if (sd_.open_system(&bus_) < 0) bus_ = nullptr;
  }
  ~TBus() { sd_.close_unref(bus_); }  // no flush: it could wait without limit
  TBus(const TBus&) = delete;
  TBus& operator=(const TBus&) = delete;
  sd_bus* get() const { return bus_; }

 private:
  const TSdBus& sd_;
  sd_bus* bus_ = nullptr;
};

class TError {
 public:
  explicit TError(const TSdBus& sd) : sd_(sd) {}
  ~TError() { sd_.error_free(&error_); }
  TError(const TError&) = delete;
  TError& operator=(const TError&) = delete;
  sd_bus_error* get() { return &error_; }
  bool Is(const char* name) const { return sd_.error_has_name(&error_, name) > 0; }

 private:
  const TSdBus& sd_;
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

class TMessage {
 public:
  explicit TMessage(const TSdBus& sd) : sd_(sd) {}
  ~TMessage() { sd_.message_unref(message_); }
  TMessage(const TMessage&) = delete;
  TMessage& operator=(const TMessage&) = delete;
  sd_bus_message** out() { return &message_; }
  sd_bus_message* get() const { return message_; }

 private:
  const TSdBus& sd_;
  sd_bus_message* message_ = nullptr;
};

// Errors that mean nobody provides the service on this bus.
bool ServiceAbsent(const TError& error) {
  for (const char* name :
       {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_UNKNOWN_OBJECT,
        SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_UNKNOWN_METHOD}) {
    if (error.Is(name)) return true;
  }
  return false;
}

// Reads one boolean property; false when there was no usable answer.
bool ReadBool(const TSdBus& sd, sd_bus* bus, const char* property, int timeoutMs, bool& value) {
  TMessage call(sd), reply(sd);
  TError error(sd);
  if (sd.message_new_method_call(bus, call.out(), kService, kPath,
                                 "org.freedesktop.DBus.Properties", "Get") < 0 ||
      sd.message_append(call.get(), "ss", kInterface, property) < 0 ||
      sd.call(bus, call.get(), Usec(timeoutMs), error.get(), reply.out()) < 0) {
    return false;
  }
  int b = 0;
  if (sd.message_read(reply.get(), "v", "b", &b) < 0) return false;
  value = b != 0;
  return true;
}

// Whether the kernel's clock counts as synchronized: its maximum error is
// under 16 s (the STA_UNSYNC flag is not reliable, daemons set it to keep the
// kernel off the hardware clock).
bool KernelClockSynchronized() {
  timex tx{};
  return adjtimex(&tx) >= 0 && tx.maxerror < 16000000;
}

}  // namespace

TTimeDateAnswer TimeDateSetTime(std::int64_t usecUtc, bool interactive, int timeoutMs) {
  const TSdBus* sd = sdLibrary.Get();
  if (!sd) return TTimeDateAnswer::Unavailable;
  TBus bus(*sd);
  if (!bus.get()) return TTimeDateAnswer::Unavailable;
  TMessage call(*sd);
  if (sd->message_new_method_call(bus.get(), call.out(), kService, kPath, kInterface, "SetTime") <
          0 ||
      sd->message_append(call.get(), "xbb", static_cast<std::int64_t>(usecUtc), 0,
                         interactive ? 1 : 0) < 0 ||
      sd->message_set_allow_interactive_authorization(call.get(), interactive) < 0) {
    return TTimeDateAnswer::Failed;
  }
  TError error(*sd);
  const int r = sd->call(bus.get(), call.get(), Usec(timeoutMs), error.get(), nullptr);
  if (r >= 0) return TTimeDateAnswer::Set;
  if (error.Is(SD_BUS_ERROR_ACCESS_DENIED) ||
      error.Is(SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED)) {
    return TTimeDateAnswer::NotAuthorized;
  }
  if (error.Is("org.freedesktop.timedate1.AutomaticTimeSyncEnabled"))
    return TTimeDateAnswer::AutomaticSync;
  if (ServiceAbsent(error)) return TTimeDateAnswer::Unavailable;
  // No bus to talk to: the connection is made lazily, so this shows at the
  // call.
  if (r == -ENOENT || r == -ECONNREFUSED || r == -ENOTCONN || r == -ECONNRESET || r == -EPIPE)
    return TTimeDateAnswer::Unavailable;
  return TTimeDateAnswer::Failed;
}

void TimeDateSetLibraryName(const std::string& name) { sdLibrary.SetName(name); }

std::optional<TTimeDateNtp> TimeDateReadNtp(int timeoutMs) {
  const TSdBus* sd = sdLibrary.Get();
  if (!sd) return std::nullopt;
  TBus bus(*sd);
  if (!bus.get()) return std::nullopt;
  TTimeDateNtp state;
  if (!ReadBool(*sd, bus.get(), "NTP", timeoutMs, state.ntp) ||
      !ReadBool(*sd, bus.get(), "NTPSynchronized", timeoutMs, state.synchronized)) {
    return std::nullopt;
  }
  return state;
}

bool TimeDaemonRunning(const std::string& procDir) {
  DIR* dir = opendir(procDir.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (*name < '1' || *name > '9' || std::strspn(name, "0123456789") != std::strlen(name))
      continue;
    std::ifstream comm(procDir + "/" + name + "/comm");
    std::string command;
    if (!std::getline(comm, command)) continue;
    // comm holds at most 15 characters: "systemd-timesyncd" shows cut.
    if (command == "chronyd" || command == "ntpd" || command == "systemd-timesyn") {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

TSystemTimeService FindSystemTimeService(int timeoutMs, const std::string& procDir) {
  TSystemTimeService service;
  if (const auto ntp = TimeDateReadNtp(timeoutMs)) {
    service.active = ntp->ntp;
    service.synchronized = ntp->ntp && ntp->synchronized;
  } else if (TimeDaemonRunning(procDir)) {
    service.active = true;
    service.synchronized = KernelClockSynchronized();
  }
  return service;
}
