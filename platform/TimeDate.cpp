#include "TimeDate.h"

#include <dirent.h>
#include <poll.h>
#include <sys/timex.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <mutex>

#include "Cancel.h"
#include "SdBus.h"

namespace {

constexpr const char* kService = "org.freedesktop.timedate1";
constexpr const char* kPath = "/org/freedesktop/timedate1";
constexpr const char* kInterface = "org.freedesktop.timedate1";

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline(int timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 1);
}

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

// How one exchange with the service ended.
enum class TOutcome {
  Answered,  // a reply (a method return or an error) came
  NoBus,     // nobody listens at the bus address, or the connection broke
  TimedOut,  // no reply by the deadline (a bus that accepts and never speaks)
  Cancelled,
};

// One connection to the system bus for one exchange. Connecting,
// authenticating and the calls themselves all run in Call's own loop, so that
// each is bounded by the caller's deadline and ends when the thread's
// cancellation handle fires (sd_bus_call would wait for the authentication
// without a limit of ours).
class TBus {
 public:
  explicit TBus(const TSdBus& sd) : sd_(sd) {
    if (sd_.open_system(&bus_) < 0) bus_ = nullptr;
  }
  ~TBus() { sd_.close_unref(bus_); }  // no flush: it could wait without limit
  TBus(const TBus&) = delete;
  TBus& operator=(const TBus&) = delete;
  sd_bus* get() const { return bus_; }

  // Sends call and waits for its reply until deadline.
  TOutcome Call(sd_bus_message* call, Clock::time_point deadline, TMessage& reply) {
    if (!bus_) return TOutcome::NoBus;
    struct TWait {
      const TSdBus* sd;
      TMessage* reply;
      bool done = false;
    } wait{&sd_, &reply};
    auto onReply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
      auto* w = static_cast<TWait*>(userdata);
      *w->reply->out() = w->sd->message_ref(m);
      w->done = true;
      return 0;
    };
    const auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
          .count();
    };
    sd_bus_slot* slot = nullptr;
    const long long ms = std::max<long long>(left(), 1);
    if (sd_.call_async(bus_, &slot, call, onReply, &wait, static_cast<std::uint64_t>(ms) * 1000u) <
        0) {
      return TOutcome::NoBus;
    }
    TOutcome outcome = TOutcome::Answered;
    const TCancel* cancel = CurrentCancel();
    while (!wait.done) {
      const int r = sd_.process(bus_, nullptr);
      if (r < 0) {
        outcome = TOutcome::NoBus;
        break;
      }
      if (r > 0) continue;  // more may be ready at once
      if (wait.done) break;
      const long long rest = left();
      if (rest <= 0) {
        outcome = TOutcome::TimedOut;
        break;
      }
      const int events = sd_.get_events(bus_);
      pollfd p{sd_.get_fd(bus_), static_cast<short>(events > 0 ? events : POLLIN), 0};
      if (p.fd < 0) {
        outcome = TOutcome::NoBus;
        break;
      }
      if (PollOrCancel(p, static_cast<int>(std::min<long long>(rest, 1000)), cancel) < 0 &&
          errno == ECANCELED) {
        outcome = TOutcome::Cancelled;
        break;
      }
    }
    sd_.slot_unref(slot);
    return outcome;
  }

 private:
  const TSdBus& sd_;
  sd_bus* bus_ = nullptr;
};

// The reply's error name is one of these.
bool IsError(const TSdBus& sd, const TMessage& reply, std::initializer_list<const char*> names) {
  const sd_bus_error* error = sd.message_get_error(reply.get());
  if (!error) return false;
  for (const char* name : names) {
    if (sd.error_has_name(error, name) > 0) return true;
  }
  return false;
}

// Errors that mean nobody provides the service on this bus.
bool ServiceAbsent(const TSdBus& sd, const TMessage& reply) {
  return IsError(sd, reply,
                 {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                  SD_BUS_ERROR_UNKNOWN_OBJECT, SD_BUS_ERROR_UNKNOWN_INTERFACE,
                  SD_BUS_ERROR_UNKNOWN_METHOD});
}

// Reads one boolean property; false when there was no usable answer by the deadline.
bool ReadBool(const TSdBus& sd, TBus& bus, const char* property, Clock::time_point deadline,
              bool& value) {
  TMessage call(sd), reply(sd);
  if (!bus.get() ||
      sd.message_new_method_call(bus.get(), call.out(), kService, kPath,
                                 "org.freedesktop.DBus.Properties", "Get") < 0 ||
      sd.message_append(call.get(), "ss", kInterface, property) < 0 ||
      bus.Call(call.get(), deadline, reply) != TOutcome::Answered ||
      sd.message_get_error(reply.get()) != nullptr) {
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

TTimeDateAnswer TimeDateSetTime(std::int64_t usec, bool relative, bool interactive, int timeoutMs) {
  const auto deadline = Deadline(timeoutMs);
  const TSdBus* sd = SdBus();
  if (!sd) return TTimeDateAnswer::Unavailable;
  TBus bus(*sd);
  if (!bus.get()) return TTimeDateAnswer::Unavailable;
  TMessage call(*sd), reply(*sd);
  if (sd->message_new_method_call(bus.get(), call.out(), kService, kPath, kInterface, "SetTime") <
          0 ||
      sd->message_append(call.get(), "xbb", static_cast<std::int64_t>(usec), relative ? 1 : 0,
                         interactive ? 1 : 0) < 0 ||
      sd->message_set_allow_interactive_authorization(call.get(), interactive) < 0) {
    return TTimeDateAnswer::Failed;
  }
  switch (bus.Call(call.get(), deadline, reply)) {
    case TOutcome::Answered:
      break;
    case TOutcome::NoBus:  // the connection is made lazily, so a missing bus shows here
      return TTimeDateAnswer::Unavailable;
    case TOutcome::TimedOut:
    case TOutcome::Cancelled:
      return TTimeDateAnswer::Failed;
  }
  if (!sd->message_get_error(reply.get())) return TTimeDateAnswer::Set;
  if (IsError(*sd, reply,
              {SD_BUS_ERROR_ACCESS_DENIED, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED})) {
    return TTimeDateAnswer::NotAuthorized;
  }
  if (IsError(*sd, reply, {"org.freedesktop.timedate1.AutomaticTimeSyncEnabled"}))
    return TTimeDateAnswer::AutomaticSync;
  if (ServiceAbsent(*sd, reply)) return TTimeDateAnswer::Unavailable;
  return TTimeDateAnswer::Failed;
}

void TimeDateSetLibraryName(const std::string& name) { SdBusSetLibraryName(name); }

std::optional<TTimeDateNtp> TimeDateReadNtp(int timeoutMs) {
  const TSdBus* sd = SdBus();
  if (!sd) return std::nullopt;
  const auto deadline = Deadline(timeoutMs);
  TBus bus(*sd);
  TTimeDateNtp state;
  if (!ReadBool(*sd, bus, "NTP", deadline, state.ntp) ||
      !ReadBool(*sd, bus, "NTPSynchronized", deadline, state.synchronized)) {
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

namespace {
std::mutex procDirMutex;
std::string procDirSetting = "/proc";  // guarded by procDirMutex
}  // namespace

void SetTimeDaemonProcDir(const std::string& procDir) {
  std::lock_guard<std::mutex> lock(procDirMutex);
  procDirSetting = procDir.empty() ? "/proc" : procDir;
}

TSystemTimeService FindSystemTimeService(int timeoutMs) {
  std::string procDir;
  {
    std::lock_guard<std::mutex> lock(procDirMutex);
    procDir = procDirSetting;
  }
  return FindSystemTimeService(timeoutMs, procDir);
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
