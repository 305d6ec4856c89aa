// chronyd serving authenticated time (NTS) on loopback, for the tests: a test
// authority made for the run signs a certificate for "localhost" and ::1, the
// key exchange listens on a free port and names the NTP port. Tests make the
// authority trusted by pointing SSL_CERT_FILE at AuthorityFile().
#pragma once

#include <string>

#include "support/Chronyd.h"
#include "support/Helpers.h"
#include "support/TestPki.h"

class TNtsServer {
 public:
  // False with why when the certificates could not be made or chronyd did not
  // start. ntpServer: the NTP server its key exchange names ("" = none).
  bool Start(std::string& why, const std::string& ntpServer = "");

  Chronyd& Server() { return chronyd_; }
  // "host:port" of the key exchange.
  std::string Target(const std::string& host = "localhost") const {
    return host + ":" + std::to_string(chronyd_.KePort());
  }
  const std::string& AuthorityFile() const { return authority_.certFile; }
  // Another authority, which signed nothing of this server.
  const std::string& OtherAuthorityFile() const { return other_.certFile; }

 private:
  TTempDir dir_;
  TTestCert authority_, other_;
  Chronyd chronyd_;
};
