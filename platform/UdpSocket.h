// A blocking IPv4 UDP socket for request/answer exchanges: bind, record a
// destination, send one datagram, wait for one with a time-out. Errors are
// kept in LastError (0 = the last operation succeeded), never thrown.
//
// Once a destination is recorded, only datagrams whose source address and port
// equal it are taken; anything else that arrives is dropped while the wait
// goes on, so a stray or spoofed datagram cannot pass for the answer.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

class TCancel;

class TUDPBlockSocket {
 public:
  // LastError values besides 0 and the system's errno values.
  static constexpr int ErrTimedOut = 10060;     // nothing arrived within the time-out
  static constexpr int ErrConnReset = 10054;    // a read returned no data
  static constexpr int ErrHostNotFound = 11001; // a name could not be resolved

  TUDPBlockSocket() = default;
  ~TUDPBlockSocket();
  TUDPBlockSocket(const TUDPBlockSocket&) = delete;
  TUDPBlockSocket& operator=(const TUDPBlockSocket&) = delete;

  // Opens the IPv4 datagram socket (close-on-exec); LastError is non-zero on failure.
  void CreateSocket();
  // Binds to a local address ("0.0.0.0" = any) and port ("0" = system's choice).
  // A socket that is already bound keeps its first binding and LastError is set.
  void Bind(const std::string& ip, const std::string& port);
  // Records the destination: a dotted address or a name (first IPv4 address),
  // a UDP service name or a decimal port. An unresolvable name leaves a
  // destination that accepts nothing and cannot be sent to (LastError set).
  void Connect(const std::string& host, const std::string& port);
  // Forgets the destination: the next receive takes datagrams from anyone.
  void ClearDestination();
  // Sends one datagram to the destination; returns the bytes sent, 0 on failure.
  int SendBuffer(const void* data, int length);
  // Waits up to timeoutMs (-1 = no limit) for one acceptable datagram and
  // returns it whole; empty with LastError ErrTimedOut, ErrConnReset or errno
  // (ECANCELED when the cancellation handle fired).
  std::string RecvPacket(int timeoutMs);
  // Drops every datagram already waiting; returns how many were dropped.
  int Purge();
  // True when a datagram is waiting (or arrives within timeoutMs).
  bool CanRead(int timeoutMs);
  // Ends RecvPacket and CanRead waits at once when cancel fires (null: not
  // cancellable). Not owned; it must outlive the waits.
  void SetCancel(const TCancel* cancel) { cancel_ = cancel; }

  int LastError() const { return lastError_; }
  // Sender of the last datagram returned by RecvPacket, as dotted text / port.
  std::string GetRemoteSinIP() const;
  int GetRemoteSinPort() const;
  // The local binding; 0 / "0.0.0.0" before the socket is bound.
  std::string GetLocalSinIP() const;
  int GetLocalSinPort() const;

  // Address lookups as Connect and Bind make them; false when the host cannot
  // be resolved. A port that is neither a service name nor a decimal number is 0.
  static bool ResolveHost(const std::string& host, in_addr& out);
  static std::uint16_t ResolvePort(const std::string& port);

 private:
  enum class TDest { None, Unusable, Valid };

  int fd_ = -1;
  int lastError_ = 0;
  bool bound_ = false;
  const TCancel* cancel_ = nullptr;
  TDest destState_ = TDest::None;
  sockaddr_in dest_{};
  sockaddr_in remote_{};
  std::vector<char> buffer_;  // room for the largest datagram, kept between receives
};
