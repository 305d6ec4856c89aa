// Server names: the rule every name in the server list keeps (typed by the
// user or downloaded), and names as the user types them: a host name, an IPv4
// address or an IPv6 address (bare, or in brackets when a port follows), each
// optionally followed by ":port". A name is data: it is checked here, split
// into host and port, and never handed to a shell. Beside the one parser the
// one address policy every query and ping keeps (ResolveServerHost).
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TCancel;

// What is wrong with a name, in the order the checks run.
enum class TNameFault {
  None,
  Empty,         // nothing but blanks
  TooLong,       // over kMaxServerNameLength bytes
  BadCharacter,  // a control character or ';'; for a typed name also a blank or a non-ASCII byte
  BadHost,       // not a host name, IPv4 or IPv6 address
  BadPort,       // not a number from 1 to 65535
};

// The longest name accepted, in bytes (a host name has at most 253).
inline constexpr std::size_t kMaxServerNameLength = 255;

// The check every list entry's name passes, downloaded or typed: at most
// kMaxServerNameLength bytes, no control character (below 32, DEL) and no ';'
// (which ends the name in a list line). None, TooLong or BadCharacter.
TNameFault CheckServerNameText(std::string_view name);

struct TServerAddress {
  std::string Host;  // without brackets
  std::string Port;  // "" when the name gives none
};

// Checks a typed name (already trimmed of surrounding blanks) and splits it;
// out is filled only when the result is None.
TNameFault ParseServerName(std::string_view text, TServerAddress& out);

// Where a plain query for a stored name goes: its host, and its port when the
// name has one (else defaultPort). A name that does not parse goes as it is,
// with defaultPort, as names always did.
TServerAddress QueryAddress(const std::string& name, const std::string& defaultPort);

// What a host gave: its addresses in the order they are tried, the first one
// being the one asked. A literal address is itself; a name's IPv4 addresses
// come first (the address a name always gave, so a server that answers only
// there keeps answering), then its IPv6 ones. An IPv4-mapped IPv6 address
// counts as the IPv4 address it holds. Ports are 0.
struct TResolved {
  std::vector<sockaddr_storage> Addresses;  // empty when the host gave none
  int Error = 0;                            // getaddrinfo's EAI_ code, or one of the two below
  std::string Reason;                       // why it gave none, in the resolver's words

  static constexpr int kTimedOut = 1000;   // the time given ran out first
  static constexpr int kCancelled = 1001;  // the cancellation handle fired first

  bool Ok() const { return !Addresses.empty(); }
  const sockaddr_storage& First() const { return Addresses.front(); }
};

// Resolves host (without brackets) by the policy above. A literal address
// answers at once; a name is looked up by the system's resolver on a thread of
// its own, waited for at most timeoutMs (-1: no limit) and not beyond the
// cancellation handle, so a slow name service cannot hold a query past its
// deadline (the look-up then ends on its own, unseen).
TResolved ResolveServerHost(const std::string& host, int timeoutMs = -1,
                            const TCancel* cancel = nullptr);
