// A system bus that accepts connections and never says a word: a listening
// Unix socket that nobody reads (the kernel completes each connection). While
// it lives, DBUS_SYSTEM_BUS_ADDRESS names it.
#pragma once

#include <memory>
#include <string>

#include "support/Helpers.h"

class TMuteBus {
 public:
  TMuteBus();
  ~TMuteBus();
  TMuteBus(const TMuteBus&) = delete;
  TMuteBus& operator=(const TMuteBus&) = delete;

  bool Ok() const { return fd_ >= 0; }
  // "DBUS_SYSTEM_BUS_ADDRESS=unix:path=...", for a program started by a test.
  std::string Environment() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }

 private:
  TTempDir dir_;
  int fd_ = -1;
  std::string address_;
  std::unique_ptr<TScopedEnv> env_;
};
