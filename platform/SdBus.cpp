/*
 * Resolves the sd-bus functions from libsystemd.so.0 into a TSdBus table through a shared
 * TLazyLibrary, which is created on the first call to SdBus or SdBusSetLibraryName. Fill is the
 * resolver handed to that library object.
 */
#include "SdBus.h"

#include "LazyLibrary.h"

namespace {

bool Fill(void* lib, TSdBus& f) {
  using Library = TLazyLibrary<TSdBus>;
  // The && chain stops at the first symbol that fails to resolve, so a library lacking any one of
  // these functions makes Fill return false as a whole.
  return Library::Lookup(lib, "sd_bus_open_system", f.open_system) &&
         Library::Lookup(lib, "sd_bus_close_unref", f.close_unref) &&
         Library::Lookup(lib, "sd_bus_call_async", f.call_async) &&
         Library::Lookup(lib, "sd_bus_call_method_async", f.call_method_async) &&
         Library::Lookup(lib, "sd_bus_match_signal_async", f.match_signal_async) &&
         Library::Lookup(lib, "sd_bus_process", f.process) &&
         Library::Lookup(lib, "sd_bus_get_fd", f.get_fd) &&
         Library::Lookup(lib, "sd_bus_get_events", f.get_events) &&
         Library::Lookup(lib, "sd_bus_get_timeout", f.get_timeout) &&
         Library::Lookup(lib, "sd_bus_slot_unref", f.slot_unref) &&
         Library::Lookup(lib, "sd_bus_error_has_name", f.error_has_name) &&
         Library::Lookup(lib, "sd_bus_message_get_error", f.message_get_error) &&
         Library::Lookup(lib, "sd_bus_message_is_method_error", f.message_is_method_error) &&
         Library::Lookup(lib, "sd_bus_message_new_method_call", f.message_new_method_call) &&
         Library::Lookup(lib, "sd_bus_message_append", f.message_append) &&
         Library::Lookup(lib, "sd_bus_message_read", f.message_read) &&
         Library::Lookup(lib, "sd_bus_message_enter_container", f.message_enter_container) &&
         Library::Lookup(lib, "sd_bus_message_exit_container", f.message_exit_container) &&
         Library::Lookup(lib, "sd_bus_message_skip", f.message_skip) &&
         Library::Lookup(lib, "sd_bus_message_set_allow_interactive_authorization",
                         f.message_set_allow_interactive_authorization) &&
         Library::Lookup(lib, "sd_bus_message_ref", f.message_ref) &&
         Library::Lookup(lib, "sd_bus_message_unref", f.message_unref);
}

TLazyLibrary<TSdBus>& Library() {
  // A function-local static, so it is built on first use and its initialization is thread-safe
  // under C++11.
  static TLazyLibrary<TSdBus> library("libsystemd.so.0", Fill);
  return library;
}

}  // namespace

const TSdBus* SdBus() { return Library().Get(); }

// Changes the library name kept by the shared TLazyLibrary instance.
void SdBusSetLibraryName(const std::string& name) { Library().SetName(name); }
