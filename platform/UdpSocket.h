// A blocking UDP socket for request/answer exchanges over IPv4 or IPv6: bind,
// record a destination, send one datagram, wait for one with a time-out.
// Errors are kept in LastError (0 = the last operation succeeded), never thrown.
//
// The socket speaks one family at a time, the destination's: it starts as
// IPv4, and Connect to an address of the other family opens it anew for that
// family (bound again to the any-address and the port asked, when it was bound
// to the any-address). A socket bound to one particular address stays with
// that address's family.
//
// Once a destination is recorded, only datagrams whose source address and port
// equal it are taken; anything else that arrives is dropped while the wait
// goes on, so a stray or spoofed datagram cannot pass for the answer.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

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

  // Opens the datagram socket (IPv4 until a destination says otherwise;
  // close-on-exec); LastError is non-zero on failure.
  void CreateSocket();
  // Binds to a local address ("0.0.0.0" or "::" = any address of the
  // socket's family; an IPv6 address opens the socket for IPv6) and port ("0"
  // = system's choice). A socket that is already bound keeps its first
  // binding and LastError is set.
  void Bind(const std::string& ip, const std::string& port);
  // Records the destination: an IPv4 or IPv6 address or a name (as
  // ResolveHost picks), a UDP service name or a decimal port, and opens the
  // socket for the destination's family. An unresolvable name, or an address
  // of the other family than a particular bound address, leaves a destination
  // that accepts nothing and cannot be sent to (LastError ErrHostNotFound or
  // EAFNOSUPPORT).
  void Connect(const std::string& host, const std::string& port);
  // The same for an address already resolved (its own port is not looked at).
  void ConnectAddress(const sockaddr_storage& address, std::uint16_t port);
  // Forgets the destination: the next receive takes datagrams from anyone.
  void ClearDestination();
  // Sends one datagram to the destination; returns the bytes sent, 0 on failure.
  int SendBuffer(const void* data, int length);
  // Waits up to timeoutMs (-1 = no limit) for one acceptable datagram and
  // returns it whole; empty with LastError ErrTimedOut, ErrConnReset or errno
  // (ECANCELED when the cancellation handle fired).
  std::string RecvPacket(int timeoutMs);
  // When the datagram RecvPacket returned last arrived, by the kernel's
  // CLOCK_REALTIME stamp (SO_TIMESTAMPNS); {0, 0} when the kernel gave none.
  const timespec& LastArrival() const { return arrival_; }
  // Drops every datagram already waiting; returns how many were dropped.
  int Purge();
  // True when a datagram is waiting (or arrives within timeoutMs).
  bool CanRead(int timeoutMs);
  // Ends RecvPacket and CanRead waits at once when cancel fires (null: not
  // cancellable). Not owned; it must outlive the waits.
  void SetCancel(const TCancel* cancel) { cancel_ = cancel; }
  const TCancel* Cancel() const { return cancel_; }

  int LastError() const { return lastError_; }
  // Sender of the last datagram returned by RecvPacket, as address text
  // ("127.0.0.1", "::1") / port.
  std::string GetRemoteSinIP() const;
  int GetRemoteSinPort() const;
  // The local binding; 0 / the any-address of the socket's family before the
  // socket is bound.
  std::string GetLocalSinIP() const;
  int GetLocalSinPort() const;

  // Address lookups as Connect and Bind make them; false when the host cannot
  // be resolved. A name with both kinds of address gives its first IPv4
  // address (the address it always gave, so a server that answers only there
  // keeps answering), a name with IPv6 addresses only its first IPv6 one. The
  // port of `out` is 0; an IPv4-mapped IPv6 address comes back as IPv4. A port
  // that is neither a service name nor a decimal number is 0.
  static bool ResolveHost(const std::string& host, sockaddr_storage& out);
  static std::uint16_t ResolvePort(const std::string& port);
  // An address as text ("192.0.2.1", "2001:db8::1", "fe80::1%eth0"); "0.0.0.0" for none.
  static std::string AddressText(const sockaddr_storage& address);

 private:
  enum class TDest { None, Unusable, Valid };

  // Opens the socket anew for family, bound again as it was when it was bound
  // to the any-address; false (LastError set) when that fails.
  bool Reopen(int family);
  // Leaves a destination that accepts nothing and cannot be sent to.
  void Unusable(int error);

  int fd_ = -1;
  int family_ = AF_INET;
  int lastError_ = 0;
  bool bound_ = false;
  bool boundToAny_ = true;       // the binding (if any) is the any-address
  std::uint16_t boundPort_ = 0;  // the port Bind asked for (0 = system's choice)
  const TCancel* cancel_ = nullptr;
  TDest destState_ = TDest::None;
  int unusableError_ = 0;  // what SendBuffer reports for an unusable destination
  sockaddr_storage dest_{};
  sockaddr_storage remote_{};
  timespec arrival_{};
  std::unique_ptr<char[]> buffer_;  // room for the largest datagram, kept between receives
};

// Reads one datagram from fd without waiting: its length (-1 with errno set,
// EAGAIN when none is queued), its sender, and when it arrived by the
// kernel's CLOCK_REALTIME stamp (SO_TIMESTAMPNS on the socket; {0, 0} when
// the kernel gave none).
ssize_t ReceiveStamped(int fd, char* buffer, std::size_t size, sockaddr_storage& from,
                       timespec& arrival);
