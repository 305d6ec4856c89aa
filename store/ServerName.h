// Server names: the rule every name in the server list keeps (typed by the
// user or downloaded), and names as the user types them: a host name, an IPv4
// address or an IPv6 address (bare, or in brackets when a port follows), each
// optionally followed by ":port". A name is data: it is checked here, split
// into host and port, and never handed to a shell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
