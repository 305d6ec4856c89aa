// Server names as the user types them: a host name, an IPv4 address or an
// IPv6 address (bare, or in brackets when a port follows), each optionally
// followed by ":port". The name is data: it is checked here, split into host
// and port, and never handed to a shell.
#pragma once

#include <string>
#include <string_view>

class TSNTPSend;

// What is wrong with a typed name, in the order the checks run.
enum class TNameFault {
  None,
  Empty,         // nothing but blanks
  TooLong,       // over kMaxServerNameLength bytes
  BadCharacter,  // a control character, a blank, a non-ASCII byte or ';'
  BadHost,       // not a host name, IPv4 or IPv6 address
  BadPort,       // not a number from 1 to 65535
};

// The longest name accepted, in bytes (a host name has at most 253).
inline constexpr std::size_t kMaxServerNameLength = 255;

struct TServerAddress {
  std::string Host;  // without brackets
  std::string Port;  // "" when the name gives none
};

// Checks text (already trimmed of surrounding blanks) and splits it; out is
// filled only when the result is None.
TNameFault ParseServerName(std::string_view text, TServerAddress& out);

// Aims client at a stored server name: its host, and its port when the name
// has one (else defaultPort). A name that does not parse goes as it is, with
// defaultPort, as names always did.
void AimClient(TSNTPSend& client, const std::string& name, const std::string& defaultPort);
