// The UDP socket's own rules: binding, port names, the receive's outcomes.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/UdpSocket.h"
#include "support/FakeSntpServer.h"
#include "support/Helpers.h"

namespace {

TEST(UdpSocket, PortNamesAndNumbers) {
  const std::pair<const char*, int> cases[] = {
      {"ntp", 123},  {"123", 123},   {"40123", 40123}, {"65535", 65535},
      {"65536", 0},  {"0123", 123},  {"12a", 0},       {"no-such-service", 0},
      {"", 0},       {"-1", 0},      {"99999999999999999999", 0},
  };
  for (const auto& [text, port] : cases) {
    EXPECT_EQ(TUDPBlockSocket::ResolvePort(text), port) << '"' << text << '"';
  }
}

TEST(UdpSocket, SecondBindKeepsTheFirst) {
  TUDPBlockSocket sock;
  sock.CreateSocket();
  ASSERT_EQ(sock.LastError(), 0);
  sock.Bind("127.0.0.1", "0");
  ASSERT_EQ(sock.LastError(), 0);
  const int port = sock.GetLocalSinPort();
  EXPECT_NE(port, 0);
  sock.Bind("0.0.0.0", "0");
  EXPECT_NE(sock.LastError(), 0);
  EXPECT_EQ(sock.GetLocalSinPort(), port);
  EXPECT_EQ(sock.GetLocalSinIP(), "127.0.0.1");
}

TEST(UdpSocket, ReceiveOutcomes) {
  FakeSntpServer peer("127.0.0.2");
  ASSERT_TRUE(peer.Ok());
  TUDPBlockSocket sock;
  sock.CreateSocket();
  sock.Bind("0.0.0.0", "0");
  const auto port = static_cast<std::uint16_t>(sock.GetLocalSinPort());

  // Nothing: a time-out.
  EXPECT_TRUE(sock.RecvPacket(20).empty());
  EXPECT_EQ(sock.LastError(), TUDPBlockSocket::ErrTimedOut);

  // No destination: anyone's datagram is taken, and its sender is known.
  ASSERT_TRUE(peer.SendTo(port, "hello"));
  EXPECT_EQ(sock.RecvPacket(3000), "hello");
  EXPECT_EQ(sock.LastError(), 0);
  EXPECT_EQ(sock.GetRemoteSinIP(), "127.0.0.2");
  EXPECT_EQ(sock.GetRemoteSinPort(), peer.Port());

  // An empty datagram from the peer.
  ASSERT_TRUE(peer.SendTo(port, ""));
  EXPECT_TRUE(sock.RecvPacket(3000).empty());
  EXPECT_EQ(sock.LastError(), TUDPBlockSocket::ErrConnReset);

  // With a destination, others are passed over; Purge empties the queue.
  sock.Connect("127.0.0.3", "123");
  ASSERT_TRUE(peer.SendTo(port, "not you"));
  ASSERT_TRUE(sock.CanRead(3000));
  EXPECT_TRUE(sock.RecvPacket(20).empty());
  EXPECT_EQ(sock.LastError(), TUDPBlockSocket::ErrTimedOut);
  ASSERT_TRUE(peer.SendTo(port, "a"));
  ASSERT_TRUE(peer.SendTo(port, "b"));
  ASSERT_TRUE(sock.CanRead(3000));
  EXPECT_GE(sock.Purge(), 1);
  EXPECT_FALSE(sock.CanRead(0));
}

TEST(UdpSocket, AddressesOfEitherFamily) {
  struct Case {
    const char* host;
    int family;  // 0: not resolved
    const char* text;
  };
  const Case cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"::1", AF_INET6, "::1"},
      {"0:0::1", AF_INET6, "::1"},
      {"fe80::1%lo", AF_INET6, "fe80::1%lo"},      // the interface stays with the address
      {"::ffff:127.0.0.2", AF_INET, "127.0.0.2"},  // an IPv4 host in IPv6 dress
      {"[::1]", 0, ""},                            // brackets belong to the command line
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    sockaddr_storage a;
    ASSERT_EQ(TUDPBlockSocket::ResolveHost(c.host, a), c.family != 0);
    if (c.family == 0) continue;
    EXPECT_EQ(a.ss_family, c.family);
    EXPECT_EQ(TUDPBlockSocket::AddressText(a), c.text);
  }
}

// Names come from a hosts file of the test's own, in a private network and
// mount namespace: nothing is asked of the machine's name service.
TEST(UdpSocket, ANameWithBothFamiliesGivesItsIPv4Address) {
  if (geteuid() != 0) GTEST_SKIP() << "namespaces need root here";
  TTempDir dir;
  const std::string hosts = (dir.path() / "hosts").string();
  // The IPv6 line first, as a resolver may well order it.
  std::ofstream(hosts) << "::1 both.test six.test\n127.0.0.1 both.test\n";
  const std::pair<const char*, const char*> cases[] = {{"both.test", "127.0.0.1"},
                                                       {"six.test", "::1"}};
  constexpr int kNoMountNamespace = 200;
  const int got = RunInPrivateNetwork({true, false, false}, [&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      return kNoMountNamespace;
    }
    int matched = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      sockaddr_storage a;
      if (TUDPBlockSocket::ResolveHost(cases[i].first, a) &&
          TUDPBlockSocket::AddressText(a) == cases[i].second) {
        matched |= 1 << i;
      }
    }
    return matched;
  });
  if (got == kNoPrivateNetwork || got == kNoMountNamespace) GTEST_SKIP() << "no namespaces here";
  ASSERT_GE(got, 0) << "the child crashed or hung";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(got & (1 << i)) << cases[i].first << " should give " << cases[i].second;
  }
}

// The socket is opened for the destination's family, bound again to the
// any-address when it was; a particular local address keeps its family.
TEST(UdpSocket, ExchangeWithEitherFamily) {
  struct Case {
    const char* bind;
    const char* first;  // asked before, on the same socket ("" = none)
    const char* dest;
    int error;
    const char* local;
  };
  const Case cases[] = {
      {"0.0.0.0", "", "::1", 0, "::"},
      {"0.0.0.0", "::1", "127.0.0.1", 0, "0.0.0.0"},  // and back
      {"0.0.0.0", "127.0.0.1", "::1", 0, "::"},
      {"::", "", "127.0.0.1", 0, "0.0.0.0"},
      {"::1", "", "::1", 0, "::1"},
      {"127.0.0.1", "", "::1", EAFNOSUPPORT, ""},
      {"::1", "", "127.0.0.1", EAFNOSUPPORT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bind) + " " + c.first + " " + c.dest);
    FakeSntpServer before{*c.first ? c.first : "127.0.0.1"}, server{c.dest};
    ASSERT_TRUE(before.Ok() && server.Ok());
    before.SetDefault(FakeSntpServer::Step::Answer("first"));
    server.SetDefault(FakeSntpServer::Step::Answer("pong"));
    TUDPBlockSocket sock;
    sock.CreateSocket();
    sock.Bind(c.bind, "0");
    ASSERT_EQ(sock.LastError(), 0);
    if (*c.first) {
      sock.Connect(c.first, before.PortText());
      ASSERT_EQ(sock.SendBuffer("ping", 4), 4);
      ASSERT_EQ(sock.RecvPacket(3000), "first");
    }
    sock.Connect(c.dest, server.PortText());
    EXPECT_EQ(sock.LastError(), c.error);
    if (c.error != 0) {
      EXPECT_EQ(sock.SendBuffer("ping", 4), 0);
      EXPECT_EQ(sock.LastError(), c.error);
      continue;
    }
    ASSERT_EQ(sock.SendBuffer("ping", 4), 4);
    EXPECT_EQ(sock.RecvPacket(3000), "pong");
    EXPECT_EQ(sock.GetRemoteSinIP(), c.dest);
    EXPECT_EQ(sock.GetRemoteSinPort(), server.Port());
    EXPECT_EQ(sock.GetLocalSinIP(), c.local);
    ASSERT_TRUE(server.WaitForRequests(1, 3000));
    EXPECT_EQ(server.Requests()[0].fromPort, sock.GetLocalSinPort());
  }
}

TEST(UdpSocket, NoSendWithoutAUsableDestination) {
  TUDPBlockSocket sock;
  sock.CreateSocket();
  const char byte = 0;
  EXPECT_EQ(sock.SendBuffer(&byte, 1), 0);
  EXPECT_NE(sock.LastError(), 0);
  sock.Connect("", "123");
  EXPECT_EQ(sock.LastError(), TUDPBlockSocket::ErrHostNotFound);
  EXPECT_EQ(sock.SendBuffer(&byte, 1), 0);
  EXPECT_EQ(sock.LastError(), TUDPBlockSocket::ErrHostNotFound);
}

}  // namespace
