// ntpsec's ntpd serving authenticated time, for the tests: Debian's ntpsec
// unpacked (not installed: installing it removes chrony) into build/ntpsec by
// scripts/deps.sh test. It serves on the standard ports (123, key exchange
// 4460), so it runs only inside a private network namespace, never with the
// right to set the clock (kernel discipline off, CAP_SYS_TIME dropped), and
// follows an upstream server of the test's own. Free of GoogleTest.
#pragma once

#include <sys/types.h>

#include <string>

class TNtpsec {
 public:
  TNtpsec() = default;
  ~TNtpsec();
  TNtpsec(const TNtpsec&) = delete;
  TNtpsec& operator=(const TNtpsec&) = delete;

  // The unpacked ntpd ("" when it is not there).
  static std::string Program();
  // Starts ntpd with its files in dir, following upstream (an address on
  // port 123) and sending from the local address from; the key exchange with
  // certFile and keyFile. False with Error() saying why.
  bool Start(const std::string& dir, const std::string& upstream, const std::string& from,
             const std::string& certFile, const std::string& keyFile);
  // Waits (up to timeoutMs) until its answers on 127.0.0.1 say it is synchronized.
  bool WaitSynchronized(int timeoutMs);
  void Stop();
  const std::string& Error() const { return error_; }
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string error_;
};
