/*
 * Checks and splits server names. CheckServerNameText is the rule every stored name keeps.
 * ParseServerName adds the typed-name rules and then splits the text in one of three ways: a
 * bracketed IPv6 address with an optional port, a bare IPv6 address, or a host with an optional
 * single ":port". inet_pton decides what counts as an IPv4 or IPv6 address. QueryAddress builds on
 * ParseServerName and falls back to the raw name when parsing fails.
 */
#include "ServerName.h"

#include <arpa/inet.h>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIpv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsIpv6(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Labels of letters, digits, '-' and '_', 1 to 63 long, not beginning or
// ending with '-', joined by single dots. A name whose last label is all
// digits reads as an IPv4 address and must be one.
bool IsHost(std::string_view host) {
  // 253 is the length bound for a whole host name, so longer text fails before any label is looked
  // at.
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  bool lastNumeric = false;
  // The <= lets a trailing dot produce one more, empty label, which is rejected. For example, "a."
  // fails, and so does ".a", whose first label is empty.
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    lastNumeric = true;
    for (char c : label) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !IsDigit(c) && c != '-' && c != '_') return false;
      if (!IsDigit(c)) lastNumeric = false;
    }
    start = end + 1;
  }
  return !lastNumeric || IsIpv4(std::string(host));
}

bool IsPort(std::string_view port) {
  // Five digits keep value far from overflow. Leading zeros pass, so "00080" is port 80, but "0"
  // fails the range check.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

TNameFault CheckServerNameText(std::string_view name) {
  if (name.size() > kMaxServerNameLength) return TNameFault::TooLong;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ';')
      return TNameFault::BadCharacter;
  }
  return TNameFault::None;
}

TNameFault ParseServerName(std::string_view text, TServerAddress& out) {
  if (text.empty()) return TNameFault::Empty;
  if (const TNameFault fault = CheckServerNameText(text); fault != TNameFault::None) return fault;
  // A typed name is a host or an address: printable ASCII without blanks.
  for (char c : text) {
    if (c == ' ' || static_cast<unsigned char>(c) >= 0x80) return TNameFault::BadCharacter;
  }

  std::string_view host = text;
  std::string_view port;
  bool ipv6 = false;
  // For "[::1]:8080", close is 4, host is "::1" and port is "8080". Any text after ']' that does
  // not start with ':' is BadHost.
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return TNameFault::BadHost;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return TNameFault::BadHost;
      port = rest.substr(1);
      if (!IsPort(port)) return TNameFault::BadPort;
    }
    if (!IsIpv6(std::string(host))) return TNameFault::BadHost;
    ipv6 = true;
  } else if (text.find(':') != text.rfind(':')) {
    // Two colons or more without brackets: a bare IPv6 address, no port.
    if (!IsIpv6(std::string(text))) return TNameFault::BadHost;
    ipv6 = true;
  } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (!IsPort(port)) return TNameFault::BadPort;
  }
  // IPv6 hosts skip IsHost because their colons would fail it. out is written only after every
  // check has passed.
  if (!ipv6 && !IsHost(host)) return TNameFault::BadHost;
  out.Host = host;
  out.Port = port;
  return TNameFault::None;
}

TServerAddress QueryAddress(const std::string& name, const std::string& defaultPort) {
  TServerAddress address;
  // A name that does not parse is passed through unchanged, with defaultPort.
  if (ParseServerName(name, address) != TNameFault::None) return {name, defaultPort};
  if (address.Port.empty()) address.Port = defaultPort;
  return address;
}
