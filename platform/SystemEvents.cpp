/*
 * Turns sd-bus traffic on the system bus into Qt signals and state. The constructor opens the bus,
 * queues three signal matches and two property reads, and wires the bus socket to two
 * QSocketNotifiers and a single-shot timer. Each of these calls Pump, which runs sd_bus_process
 * until it has no more work. The handlers in TSystemEventsHandlers run inside that call, update
 * state_, metered_ and subscribed_, and queue their Qt signals onto the event loop. A processing
 * error calls Drop, which closes the bus and sets state_ and metered_ back to 0.
 */
#include "SystemEvents.h"

#include <poll.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "SdBus.h"

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// Whether a system bus may be there to connect to: a socket address whose
// file is missing is not (and then libsystemd is not even loaded).
bool SystemBusMayExist() {
  // An empty DBUS_SYSTEM_BUS_ADDRESS counts as unset, so the default socket path is checked.
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string address = env && *env ? env : "unix:path=/run/dbus/system_bus_socket";
  constexpr const char* kPathPrefix = "unix:path=";
  // Addresses that are not a unix path (an abstract socket, tcp, and so on) cannot be checked on
  // disk, so the bus is assumed possible.
  if (address.rfind(kPathPrefix, 0) != 0) return true;
  std::string path = address.substr(std::strlen(kPathPrefix));
  // The path stops at the first ',' or ';'; for example "unix:path=/run/x,guid=…" checks "/run/x".
  path = path.substr(0, path.find_first_of(",;"));
  return access(path.c_str(), F_OK) == 0;
}

// Reads a property value "v" holding a "u"; false when the reply is an error.
bool ReadUint(const TSdBus& sd, sd_bus_message* m, std::uint32_t& value) {
  // A Properties.Get reply carries a variant, so the "v" is entered and the "u" read from it.
  if (sd.message_is_method_error(m, nullptr)) return false;
  return sd.message_read(m, "v", "u", &value) >= 0;
}

}  // namespace

// The handlers run inside sd_bus_process: what they report reaches the
// program from the event loop, where it may run a synchronization of its own.
struct TSystemEventsHandlers {
  static int OnInstalled(sd_bus_message* m, void* self, sd_bus_error*) {
    // Each of the three match_signal_async calls confirms through this handler, so subscribed_
    // reaches 3 once all are installed; failed matches are not counted.
    if (!SdBus()->message_is_method_error(m, nullptr))
      ++static_cast<TSystemEvents*>(self)->subscribed_;
    return 0;
  }

  static int OnSleep(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* events = static_cast<TSystemEvents*>(self);
    int starting = 1;
    // PrepareForSleep carries true before sleep and false after waking; only false is reported. If
    // the read fails, starting stays 1 and nothing is emitted.
    if (SdBus()->message_read(m, "b", &starting) < 0 || starting) return 0;
    // The emission is queued, so slots run from the event loop after sd_bus_process has returned,
    // not inside it.
    QMetaObject::invokeMethod(
        events, [events] { emit events->Resumed(); }, Qt::QueuedConnection);
    return 0;
  }

  static int OnStateChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    std::uint32_t state = 0;
    if (SdBus()->message_read(m, "u", &state) >= 0)
      static_cast<TSystemEvents*>(self)->SetState(state);
    return 0;
  }

  static int OnPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* events = static_cast<TSystemEvents*>(self);
    const TSdBus& sd = *SdBus();
    const char* interface = nullptr;
    // PropertiesChanged is matched for every interface at this path; only NetworkManager's own
    // interface is parsed.
    if (sd.message_read(m, "s", &interface) < 0 || !interface || std::strcmp(interface, kNm) != 0)
      return 0;
    if (sd.message_enter_container(m, 'a', "{sv}") <= 0) return 0;
    // Entering the next dict entry returns 0 at the end of the array. Any read error stops the
    // loop, but values already applied are kept.
    while (sd.message_enter_container(m, 'e', "sv") > 0) {
      const char* name = nullptr;
      if (sd.message_read(m, "s", &name) < 0) return 0;
      std::uint32_t value = 0;
      if (name && std::strcmp(name, "Metered") == 0) {
        if (sd.message_read(m, "v", "u", &value) < 0) return 0;
        // Metered is stored silently; only a State change emits NetworkChanged.
        events->metered_ = value;
      } else if (name && std::strcmp(name, "State") == 0) {
        if (sd.message_read(m, "v", "u", &value) < 0) return 0;
        events->SetState(value);
      } else if (sd.message_skip(m, "v") < 0) {
        return 0;
      }
      if (sd.message_exit_container(m) < 0) return 0;
    }
    return 0;
  }

  static int OnState(sd_bus_message* m, void* self, sd_bus_error*) {
    std::uint32_t state = 0;
    if (ReadUint(*SdBus(), m, state)) static_cast<TSystemEvents*>(self)->SetState(state);
    return 0;
  }

  static int OnMetered(sd_bus_message* m, void* self, sd_bus_error*) {
    std::uint32_t metered = 0;
    if (ReadUint(*SdBus(), m, metered))
      static_cast<TSystemEvents*>(self)->metered_ = metered;
    return 0;
  }
};

TSystemEvents::TSystemEvents(QObject* parent) : QObject(parent) {
  timeout_.setSingleShot(true);
  connect(&timeout_, &QTimer::timeout, this, &TSystemEvents::Pump);
  // With no socket on disk the bus is never opened, so bus_ stays null and libsystemd is not
  // loaded.
  if (!SystemBusMayExist()) return;
  const TSdBus* sd = SdBus();
  // The connection is made without waiting: the handshake and the replies
  // come through the event loop.
  if (!sd || sd->open_system(&bus_) < 0) {
    bus_ = nullptr;
    return;
  }
  const int fd = sd->get_fd(bus_);
  // If any subscription or initial read cannot be queued, the whole connection is dropped rather
  // than left half subscribed.
  if (fd < 0 ||
      sd->match_signal_async(bus_, nullptr, kLogin, kLoginPath, kLoginManager, "PrepareForSleep",
                             &TSystemEventsHandlers::OnSleep, &TSystemEventsHandlers::OnInstalled,
                             this) < 0 ||
      sd->match_signal_async(bus_, nullptr, kNm, kNmPath, kNm, "StateChanged",
                             &TSystemEventsHandlers::OnStateChanged,
                             &TSystemEventsHandlers::OnInstalled, this) < 0 ||
      sd->match_signal_async(bus_, nullptr, kNm, kNmPath, kProperties, "PropertiesChanged",
                             &TSystemEventsHandlers::OnPropertiesChanged,
                             &TSystemEventsHandlers::OnInstalled, this) < 0 ||
      sd->call_method_async(bus_, nullptr, kNm, kNmPath, kProperties, "Get",
                            &TSystemEventsHandlers::OnState, this, "ss", kNm, "State") < 0 ||
      sd->call_method_async(bus_, nullptr, kNm, kNmPath, kProperties, "Get",
                            &TSystemEventsHandlers::OnMetered, this, "ss", kNm, "Metered") < 0) {
    Drop();
    return;
  }
  // Both notifiers watch the same bus descriptor; the write notifier is switched on only while
  // sd-bus has data to send.
  read_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  write_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
  connect(read_, &QSocketNotifier::activated, this, &TSystemEvents::Pump);
  connect(write_, &QSocketNotifier::activated, this, &TSystemEvents::Pump);
  // The first Pump starts the handshake and sends the queued requests; everything after that is
  // driven by the notifiers and the timer.
  Pump();
}

TSystemEvents::~TSystemEvents() { Drop(); }

void TSystemEvents::Drop() {
  // The timer is stopped so it cannot call Pump on a bus that is being torn down.
  timeout_.stop();
  // Dropped from inside a notifier's own signal too: they go once it has returned.
  for (QSocketNotifier* notifier : {read_, write_}) {
    if (!notifier) continue;
    notifier->setEnabled(false);
    notifier->deleteLater();
  }
  read_ = write_ = nullptr;
  if (bus_) {
    // No flush: it could wait without limit.
    if (const TSdBus* sd = SdBus()) sd->close_unref(bus_);
    bus_ = nullptr;
  }
  // Without the bus nothing more is heard: back to what is assumed without it.
  state_ = 0;
  // Drop itself emits nothing; Pump compares the old and new state afterwards and reports the
  // change.
  metered_ = 0;
}

void TSystemEvents::Pump() {
  const TSdBus* sd = SdBus();
  // pumping_ blocks a nested Pump while sd_bus_process is still running.
  if (!bus_ || !sd || pumping_) return;
  pumping_ = true;
  int r = 0;
  // process returns a positive value while it did work and may have more, 0 when idle, and a
  // negative value on failure.
  while ((r = sd->process(bus_, nullptr)) > 0) {
  }
  pumping_ = false;
  if (r < 0) {
    // The bus went away (or never let us in): stay quiet from now on.
    const std::uint32_t previous = state_;
    Drop();
    // Dropping resets the state to 0 (unknown, which counts as reachable); listeners hear of this
    // only if the state had a different value.
    if (previous != state_) emit NetworkChanged(previous);
    return;
  }
  const int events = sd->get_events(bus_);
  // Leaving the write notifier on while there is nothing to write would make it fire for as long
  // as the socket is writable.
  write_->setEnabled(events > 0 && (events & POLLOUT) != 0);
  std::uint64_t until = 0;
  // sd_bus_get_timeout gives an absolute CLOCK_MONOTONIC time in microseconds, or UINT64_MAX when
  // nothing is outstanding.
  if (sd->get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                                static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    // The wait is rounded up to whole milliseconds; a deadline 1500 µs ahead gives (1500 + 999) /
    // 1000 = 2 ms.
    const std::uint64_t waitMs = until > nowUs ? (until - nowUs + 999) / 1000 : 0;
    // The wait is capped at 60 s, which also keeps it within int.
    timeout_.start(static_cast<int>(waitMs > 60000 ? 60000 : waitMs));
  } else {
    timeout_.stop();
  }
}

void TSystemEvents::SetState(std::uint32_t state) {
  // A state equal to the current one emits nothing.
  if (state == state_) return;
  const std::uint32_t previous = state_;
  state_ = state;
  // previous is captured now, so each queued emission names the state it replaced, even if another
  // change arrives first.
  QMetaObject::invokeMethod(
      this, [this, previous] { emit NetworkChanged(previous); }, Qt::QueuedConnection);
}
