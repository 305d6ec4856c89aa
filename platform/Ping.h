// ICMP echo: an unprivileged ping socket, else a raw socket, else the system
// "ping" program (argument list, never a shell). True only for a matching
// echo reply within Timeout.
#pragma once

#include <string>

class TPINGSend {
 public:
  int Timeout = 5000;    // ms
  int PacketSize = 32;   // data bytes
  bool Ping(const std::string& host);

  // Test seam: the ping program to fall back to ("" = search PATH for "ping"),
  // and whether the socket ways may be tried at all.
  static void SetPingProgram(const std::string& path);
  static void SetUseSockets(bool use);
};
