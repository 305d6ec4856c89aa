// The sd-bus functions of libsystemd that the program calls (the system's
// time-and-date service, logind's resume and NetworkManager's state), looked
// up once at the first call, so that a program that never talks to the system
// bus (a plain query of the command-line client) never maps libsystemd and
// the libraries it pulls in.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

struct TSdBus {
  decltype(&sd_bus_open_system) open_system;
  decltype(&sd_bus_close_unref) close_unref;
  decltype(&sd_bus_call_async) call_async;
  decltype(&sd_bus_call_method_async) call_method_async;
  decltype(&sd_bus_match_signal_async) match_signal_async;
  decltype(&sd_bus_process) process;
  decltype(&sd_bus_get_fd) get_fd;
  decltype(&sd_bus_get_events) get_events;
  decltype(&sd_bus_get_timeout) get_timeout;
  decltype(&sd_bus_slot_unref) slot_unref;
  decltype(&sd_bus_error_has_name) error_has_name;
  decltype(&sd_bus_message_get_error) message_get_error;
  decltype(&sd_bus_message_is_method_error) message_is_method_error;
  decltype(&sd_bus_message_new_method_call) message_new_method_call;
  decltype(&sd_bus_message_append) message_append;
  decltype(&sd_bus_message_read) message_read;
  decltype(&sd_bus_message_enter_container) message_enter_container;
  decltype(&sd_bus_message_exit_container) message_exit_container;
  decltype(&sd_bus_message_skip) message_skip;
  decltype(&sd_bus_message_set_allow_interactive_authorization)
      message_set_allow_interactive_authorization;
  decltype(&sd_bus_message_ref) message_ref;
  decltype(&sd_bus_message_unref) message_unref;
};

// The table, or nullptr when libsystemd or one of these functions is missing
// (callers then treat the system bus as absent).
const TSdBus* SdBus();

// Loads another file from the next call on ("" = libsystemd.so.0), for tests.
void SdBusSetLibraryName(const std::string& name);
