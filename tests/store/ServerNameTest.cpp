// Typed server names: what is accepted and how it splits, what is refused
// and why, and where a stored name sends the client.
#include <gtest/gtest.h>

#include <string>

#include "platform/ServerName.h"

namespace {

TEST(ServerName, AcceptsHostNamesAndAddressesWithAnOptionalPort) {
  // The rows show which forms are accepted: mixed case and underscores, a single label, a label
  // starting with a digit, a 63-character label, and IPv4 with or without a port. A bare IPv6
  // address is accepted too, with its colons not read as a port, as is IPv6 in brackets with an
  // optional port. Host never keeps the brackets, and Port is empty when none is given.
  struct Row {
    std::string text, host, port;
  } rows[] = {
      {"pool.ntp.org", "pool.ntp.org", ""},
      {"ntp", "ntp", ""},
      {"Time-1.Intranet_Corp.example:1123", "Time-1.Intranet_Corp.example", "1123"},
      {"192.168.1.1", "192.168.1.1", ""},
      {"127.0.0.1:65535", "127.0.0.1", "65535"},
      {"2001:db8::1", "2001:db8::1", ""},
      {"[fe80::1]", "fe80::1", ""},
      {"[::1]:123", "::1", "123"},
      {"3com.example", "3com.example", ""},
      {std::string(63, 'a') + ".example", std::string(63, 'a') + ".example", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    TServerAddress out;
    ASSERT_EQ(ParseServerName(r.text, out), TNameFault::None);
    EXPECT_EQ(out.Host, r.host);
    EXPECT_EQ(out.Port, r.port);
  }
}

TEST(ServerName, RefusesBadNamesWithTheirFault) {
  const std::string label(63, 'a');
  // Three 63-character labels, one of 58, three dots and ":1234" make 255 characters, so the port
  // counts toward kMaxServerNameLength.
  const std::string longest =
      label + "." + label + "." + label + "." + std::string(58, 'b') + ":1234";
  ASSERT_EQ(longest.size(), kMaxServerNameLength);
  // Per the rows, blanks, control bytes, NUL, DEL, bytes above 0x7F and the semicolon are
  // BadCharacter. Other printable symbols, bad labels and malformed addresses are BadHost. An
  // empty, zero, signed or non-numeric port, or one over 65535, is BadPort.
  struct Row {
    std::string text;
    TNameFault fault;
  } rows[] = {
      {"", TNameFault::Empty},
      {longest + "5", TNameFault::TooLong},
      {"pool ntp.org", TNameFault::BadCharacter},
      {"pool.ntp.org;Hamburg", TNameFault::BadCharacter},  // would split the list line
      {"a\tb", TNameFault::BadCharacter},
      {"a\nb", TNameFault::BadCharacter},
      {std::string("a\0b", 3), TNameFault::BadCharacter},
      {"m\xFC"
       "nchen.example",
       TNameFault::BadCharacter},
      {"a\x7F", TNameFault::BadCharacter},
      {"$(reboot)", TNameFault::BadHost},
      {"`id`.example", TNameFault::BadHost},
      {"a/b", TNameFault::BadHost},
      {"-lead.example", TNameFault::BadHost},
      {"trail-.example", TNameFault::BadHost},
      {"a..example", TNameFault::BadHost},
      {".example", TNameFault::BadHost},
      {"example.", TNameFault::BadHost},
      {std::string(64, 'a') + ".example", TNameFault::BadHost},
      {"256.1.1.1", TNameFault::BadHost},
      {"1.2.3", TNameFault::BadHost},
      {"[::1", TNameFault::BadHost},
      {"[]", TNameFault::BadHost},
      {"[pool.ntp.org]", TNameFault::BadHost},
      {"[::1]x", TNameFault::BadHost},
      {"1:2:3:4:5:6:7:8:9", TNameFault::BadHost},
      {"pool.ntp.org:", TNameFault::BadPort},
      {"pool.ntp.org:0", TNameFault::BadPort},
      {"pool.ntp.org:65536", TNameFault::BadPort},
      {"pool.ntp.org:ntp", TNameFault::BadPort},
      {"pool.ntp.org:-1", TNameFault::BadPort},
      {"[::1]:99999", TNameFault::BadPort},
      {":123", TNameFault::BadHost},
  };
  // The 255-character name is accepted; one more digit makes it TooLong, even though 12345 would
  // be a valid port.
  TServerAddress fits;
  EXPECT_EQ(ParseServerName(longest, fits), TNameFault::None) << "the longest name is taken";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Out starts filled and must keep those values after any fault, so a refused name never leaves
    // a partial result.
    TServerAddress out{"untouched", "untouched"};
    EXPECT_EQ(ParseServerName(r.text, out), r.fault);
    EXPECT_EQ(out.Host, "untouched");
  }
}

TEST(ServerName, AStoredNameIsAskedAtItsHostAndPort) {
  struct Row {
    std::string name, host, port;
  } rows[] = {
      {"pool.ntp.org", "pool.ntp.org", "ntp"},
      {"10.1.1.1:1123", "10.1.1.1", "1123"},
      {"[::1]:124", "::1", "124"},
      // A name from an older settings file that is not one goes as it always
      // went.
      {"odd name;x", "odd name;x", "ntp"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The second argument is the port used when the name has none. A stored name that fails to
    // parse is sent whole as the host, with that port.
    const TServerAddress address = QueryAddress(r.name, "ntp");
    EXPECT_EQ(address.Host, r.host);
    EXPECT_EQ(address.Port, r.port);
  }
}

}  // namespace
