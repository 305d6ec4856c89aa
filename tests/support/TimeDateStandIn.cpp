// A stand-in for the system's time-and-date service: owns
// org.freedesktop.timedate1 on the bus DBUS_SYSTEM_BUS_ADDRESS names, offers
// SetTime(x usec_utc, b relative, b interactive) and the NTP and
// NTPSynchronized properties, and never touches the clock. Each SetTime is
// written to the log as "usec relative interactive allow-interactive-flag";
// the answer follows the options:
//   --ntp 0|1      NTP on refuses every SetTime (AutomaticTimeSyncEnabled)
//   --synced 0|1   NTPSynchronized
//   --auth yes|no|prompt   authorized; refused (AccessDenied); or authorized
//                  only when the caller allows interactive authorization
//                  (InteractiveAuthorizationRequired otherwise), as a policy
//                  asking for a password does
//   --hang 0|1     never answer SetTime (the caller's time-out must end the wait)
//   --log FILE
// It prints "READY" once the name is owned.
#include <systemd/sd-bus.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Standard layout, for the property offsets.
struct TState {
  int ntp = 0;
  int synced = 0;
  int hang = 0;
  const char* auth = "yes";
  const char* log = "/dev/null";
};

int GetBool(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
            sd_bus_error*) {
  return sd_bus_message_append(reply, "b", *static_cast<int*>(data));
}

int SetTime(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto& state = *static_cast<TState*>(data);
  std::int64_t usec = 0;
  int relative = 0, interactive = 0;
  const int r = sd_bus_message_read(m, "xbb", &usec, &relative, &interactive);
  if (r < 0) return r;
  const int allow = sd_bus_message_get_allow_interactive_authorization(m);
  if (FILE* f = std::fopen(state.log, "a")) {
    std::fprintf(f, "%" PRId64 " %d %d %d\n", usec, relative, interactive, allow > 0 ? 1 : 0);
    std::fclose(f);
  }
  if (state.hang) return 1;  // handled, but no reply ever comes
  if (state.ntp) {
    return sd_bus_error_set(error, "org.freedesktop.timedate1.AutomaticTimeSyncEnabled",
                            "Automatic time synchronization is enabled");
  }
  if (std::strcmp(state.auth, "no") == 0)
    return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Permission denied");
  if (std::strcmp(state.auth, "prompt") == 0 && allow <= 0) {
    return sd_bus_error_set(error, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED,
                            "Interactive authentication required.");
  }
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetTime", "xbb", "", SetTime, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("NTP", "b", GetBool, offsetof(TState, ntp), 0),
    SD_BUS_PROPERTY("NTPSynchronized", "b", GetBool, offsetof(TState, synced), 0),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  TState state;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--ntp") {
      state.ntp = std::strcmp(value, "1") == 0;
    } else if (key == "--synced") {
      state.synced = std::strcmp(value, "1") == 0;
    } else if (key == "--hang") {
      state.hang = std::strcmp(value, "1") == 0;
    } else if (key == "--auth") {
      state.auth = value;
    } else if (key == "--log") {
      state.log = value;
    }
  }
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/timedate1",
                               "org.freedesktop.timedate1", kVtable, &state) < 0 ||
      sd_bus_request_name(bus, "org.freedesktop.timedate1", 0) < 0) {
    std::fprintf(stderr, "stand-in: no bus\n");
    return 1;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  for (;;) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    if (r > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
