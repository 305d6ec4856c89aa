/*
 * Makes two test authorities and a server certificate for localhost and ::1, signed by the first
 * authority and valid from a day ago for 30 days. It then has chronyd serve NTS with that
 * certificate.
 */
#include "support/NtsServer.h"

bool TNtsServer::Start(std::string& why, const std::string& ntpServer) {
  const std::string d = dir_.path().string();
  TTestCert server;
  if (!MakeTestAuthority(d, "authority", "Tidewell Test Authority", authority_) ||
      !MakeTestAuthority(d, "other", "Some Other Authority", other_) ||
      !MakeTestServerCert(authority_, d, "server", {"localhost", "IP:::1"}, -1, 30, server)) {
    why = "cannot make the test certificates";
    return false;
  }
  chronyd_.ServeNts(server.certFile, server.keyFile);
  if (!ntpServer.empty()) chronyd_.NameNtsNtpServer(ntpServer);
  if (!chronyd_.Start()) {
    why = chronyd_.Error();
    return false;
  }
  return true;
}
