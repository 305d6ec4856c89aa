// ICMP echo (ICMPv6 echo for an IPv6 address, or a name with IPv6 addresses
// only): an unprivileged ping socket, else a raw socket, else the system
// "ping" program (argument list, never a shell). True only for a matching
// echo reply within Timeout.
#pragma once

#include <string>

// How the last Ping went out.
enum class TPingWay {
  None,     // not sent: no host, or the name did not resolve
  Dgram,    // unprivileged ICMP socket (net.ipv4.ping_group_range)
  Raw,      // raw ICMP or ICMPv6 socket (CAP_NET_RAW)
  Program,  // the system ping program
};

class TCancel;

class TPINGSend {
 public:
  int Timeout = 5000;   // ms
  int PacketSize = 32;  // data bytes
  // One echo request to host; false on silence, a mismatched or late reply, a
  // name that does not resolve, or a failure to send.
  bool Ping(const std::string& host);
  TPingWay Way = TPingWay::None;
  // Ends the wait for the reply (or the ping program) at once when it fires;
  // the ping then counts as failed. Not owned; null: not cancellable.
  const TCancel* Cancel = nullptr;

  // Test seam: the ping program to fall back to ("" = search PATH for "ping"),
  // and whether the socket ways may be tried at all.
  static void SetPingProgram(const std::string& path);
  static void SetUseSockets(bool use);
};
