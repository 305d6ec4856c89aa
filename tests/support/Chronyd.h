// A real time server for tests and benchmarks: chronyd serving on 127.0.0.1
// (and on ::1 where that port is free there too) and a free high port, with
// control of the clock switched off (-x), its files in a private temporary
// folder. Start() waits until it answers; the destructor (or Stop) ends it and
// removes the folder. Free of GoogleTest so that benchmarks can use it too.
// Asked to, it serves authenticated time as well: the key exchange on another
// free port, naming the NTP port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

class Chronyd {
 public:
  Chronyd() = default;
  ~Chronyd();
  Chronyd(const Chronyd&) = delete;
  Chronyd& operator=(const Chronyd&) = delete;

  // The chronyd program ("" when it is not installed).
  static std::string Program();
  // Before Start: serve the key exchange of authenticated time with this
  // certificate (chain) and key, copied into chronyd's folder.
  void ServeNts(const std::string& certFile, const std::string& keyFile);
  // Before Start: the key exchange names this host as the NTP server (its
  // own NTP port still named), instead of naming none.
  void NameNtsNtpServer(const std::string& host) { ntsNtpServer_ = host; }
  // Starts it and waits (up to timeoutMs) for a synchronized answer; false
  // with Error() saying why.
  bool Start(int timeoutMs = 15000);
  void Stop();
  // Before Start: serve on this port instead of a free one (a client that
  // cannot be told a port needs 123, which needs root).
  void UsePort(std::uint16_t port) { fixedPort_ = port; }
  // Before Start: the key exchange on this port instead of a free one.
  void UseKePort(std::uint16_t port) { fixedKePort_ = port; }
  // Before Start: serve on this one local address only (and its family only).
  void BindOnly(const std::string& address) { bindOnly_ = address; }

  bool Running() const { return pid_ > 0; }
  std::uint16_t Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }
  // The key exchange port (TCP on 127.0.0.1); 0 without ServeNts.
  std::uint16_t KePort() const { return kePort_; }
  const std::string& Error() const { return error_; }

 private:
  bool StartOnce(int timeoutMs);
  bool WaitUntilServing(int timeoutMs);
  std::string Log() const;

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t kePort_ = 0;
  std::string ntsCert_, ntsKey_, ntsNtpServer_;
  std::string dir_;
  std::string error_;
  std::uint16_t fixedPort_ = 0;
  std::uint16_t fixedKePort_ = 0;
  std::string bindOnly_;
};
