// A stand-in for logind and NetworkManager on the bus DBUS_SYSTEM_BUS_ADDRESS
// names: owns org.freedesktop.login1 (--login 1) and
// org.freedesktop.NetworkManager (--network 1), whose object offers the
// properties State (--state N) and Metered (--metered N). It prints "READY"
// once the names are owned, then takes one command per line on its standard
// input and answers "OK" once the signal is sent:
//   sleep 1|0   PrepareForSleep(true|false) from logind
//   state N     StateChanged(N) and PropertiesChanged(State) from
//   NetworkManager metered N   PropertiesChanged(Metered)
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";

// The values the NetworkManager properties report; the command loop updates them before emitting
// changes.
struct TState {
  std::uint32_t state = 70;
  std::uint32_t metered = 4;
};

// sd-bus passes the registered userdata plus the property's offset as data, so this reads
// whichever TState field the vtable entry names.
int GetUint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
            sd_bus_error*) {
  return sd_bus_message_append(reply, "u", *static_cast<std::uint32_t*>(data));
}

// EMITS_CHANGE lets sd_bus_emit_properties_changed send the new value of State or Metered with the
// change signal.
const sd_bus_vtable kNmVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("State", "u", GetUint, offsetof(TState, state),
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Metered", "u", GetUint, offsetof(TState, metered),
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_SIGNAL("StateChanged", "u", 0), SD_BUS_VTABLE_END};

const sd_bus_vtable kLoginVtable[] = {SD_BUS_VTABLE_START(0),
                                      SD_BUS_SIGNAL("PrepareForSleep", "b", 0), SD_BUS_VTABLE_END};

// Parses "verb value"; a missing or unparsable value is 0, so "sleep" alone sends
// PrepareForSleep(false). An unknown verb leaves r at -1 and returns false.
bool Run(sd_bus* bus, TState& state, const std::string& command) {
  const auto space = command.find(' ');
  const std::string verb = command.substr(0, space);
  const unsigned value =
      space == std::string::npos
          ? 0u
          : static_cast<unsigned>(std::strtoul(command.c_str() + space + 1, nullptr, 10));
  int r = -1;
  if (verb == "sleep") {
    r = sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "PrepareForSleep", "b", value != 0);
  } else if (verb == "state") {
    state.state = value;
    r = sd_bus_emit_signal(bus, kNmPath, kNm, "StateChanged", "u", state.state);
    // PropertiesChanged follows only when StateChanged was queued.
    if (r >= 0) r = sd_bus_emit_properties_changed(bus, kNmPath, kNm, "State", nullptr);
  } else if (verb == "metered") {
    state.metered = value;
    r = sd_bus_emit_properties_changed(bus, kNmPath, kNm, "Metered", nullptr);
  }
  // Flushing before returning puts the signals on the bus before the caller prints OK.
  return r >= 0 && sd_bus_flush(bus) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  TState state;
  bool login = false, network = false;
  // Arguments are taken in pairs; unknown keys and a trailing lone argument are ignored, and
  // --login or --network count only when the value is exactly 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--login") login = std::strcmp(value, "1") == 0;
    if (key == "--network") network = std::strcmp(value, "1") == 0;
    if (key == "--state")
      state.state = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    if (key == "--metered")
      state.metered = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
  }
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return 1;
  // Each object is registered before its name is requested, so once the name is owned its object
  // is already in place.
  if (login &&
      (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", kLoginVtable, nullptr) < 0 ||
       sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0)) {
    return 1;
  }
  if (network && (sd_bus_add_object_vtable(bus, nullptr, kNmPath, kNm, kNmVtable, &state) < 0 ||
                  sd_bus_request_name(bus, kNm, 0) < 0)) {
    return 1;
  }
  // Flushed at once so a reader on a pipe sees READY without waiting for more output.
  std::printf("READY\n");
  std::fflush(stdout);
  std::string pending;
  for (;;) {
    int r = 0;
    // Handles every queued bus message before polling, since sd_bus_process returns 0 only when
    // nothing is left.
    while ((r = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (r < 0) return 1;
    // Both the bus descriptor, with the events sd-bus asks for, and stdin wake the loop; a failed
    // poll is retried.
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                     {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) return 0;  // the test has ended
      pending.append(buf, static_cast<std::size_t>(n));
      // Input may arrive in pieces: pending keeps a partial line until its newline comes, and each
      // complete line gets its own OK or FAILED, in order.
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const bool ok = Run(bus, state, pending.substr(0, end));
        pending.erase(0, end + 1);
        std::printf(ok ? "OK\n" : "FAILED\n");
        std::fflush(stdout);
      }
    }
  }
}
