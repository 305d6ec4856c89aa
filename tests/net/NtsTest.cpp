// Authenticated time against chronyd as an NTS server on loopback: a test
// authority signs the server's certificate, the key exchange runs on a free
// port and names the NTP port (which nothing else names). Failures go through
// small fixtures: a relay that alters answers, a port that never speaks TLS.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/Nts.h"
#include "platform/Cancel.h"
#include "support/Chronyd.h"
#include "support/FakeClock.h"
#include "support/FakeSntpServer.h"
#include "support/Helpers.h"
#include "support/NtsRelay.h"
#include "support/NtsServer.h"
#include "support/TestPki.h"

namespace {

constexpr int kTimeoutMs = 5000;  // generous: everything answers at once on loopback

class Nts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Chronyd::Program().empty()) return;
    server_ = std::make_unique<TNtsServer>();
    if (!server_->Start(setupError_)) return;
    chronyd_ = &server_->Server();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (Chronyd::Program().empty()) GTEST_SKIP() << "chronyd is not installed (Debian: chrony)";
    ASSERT_EQ(setupError_, "");
    FakeClock().Reset();  // follows the machine's time, records settings
    NtsSessions().Clear();
    trust_ = std::make_unique<TScopedEnv>("SSL_CERT_FILE", server_->AuthorityFile());
    client_.TargetHost = Target("localhost");
    client_.Timeout = kTimeoutMs;
  }
  void TearDown() override {
    trust_.reset();
    NtsSessions().Clear();
    FakeClock().Reset();
  }

  static std::string Target(const std::string& host) { return server_->Target(host); }
  // Sends the kept session's time queries through a relay instead.
  static void ThroughRelay(const TUdpRelay& relay) {
    auto session = NtsSessions().Take("localhost", chronyd_->KePort());
    ASSERT_TRUE(session.has_value());
    session->ntpHost = "127.0.0.1";
    session->ntpPort = relay.Port();
    NtsSessions().Put("localhost", chronyd_->KePort(), std::move(*session));
  }
  // The kept session's server-to-client key, with which the server seals its answers.
  static std::vector<std::uint8_t> ServerKey() {
    auto session = NtsSessions().Take("localhost", chronyd_->KePort());
    if (!session) return {};
    std::vector<std::uint8_t> key = session->s2c;
    NtsSessions().Put("localhost", chronyd_->KePort(), std::move(*session));
    return key;
  }
  static std::size_t CookiesKept() {
    auto session = NtsSessions().Take("localhost", chronyd_->KePort());
    if (!session) return 0;
    const std::size_t n = session->cookies.size();
    NtsSessions().Put("localhost", chronyd_->KePort(), std::move(*session));
    return n;
  }

  static inline std::unique_ptr<TNtsServer> server_;
  static inline Chronyd* chronyd_ = nullptr;
  static inline std::string setupError_;
  std::unique_ptr<TScopedEnv> trust_;
  TNtsClient client_;
};

TEST_F(Nts, KeyExchangeThenKeptCookiesSetTheClock) {
  // The key exchange named a port other than 123: the answer came from
  // chronyd's NTP port.
  client_.SyncTime = true;
  ASSERT_EQ(client_.GetNTP(), TNtsFailure::None) << client_.Detail();
  EXPECT_LT(std::fabs(client_.NTPOffset()), 0.5);
  EXPECT_EQ(client_.LastClockAction(), TClockAction::Set);
  ASSERT_EQ(FakeClock().SetRequests.size(), 1u);
  EXPECT_LT(std::fabs(SystemTimeToDateTime(FakeClock().SetRequests[0]) - client_.NTPTime()), 1e-6);
  EXPECT_EQ(CookiesKept(), TNtsClient::kCookiesKept);
  auto session = NtsSessions().Take("localhost", chronyd_->KePort());
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->ntpPort, chronyd_->Port());  // named by the key exchange
  NtsSessions().Put("localhost", chronyd_->KePort(), std::move(*session));

  // The next syncs use kept cookies: with trust withdrawn a key exchange would
  // now fail.
  TScopedEnv untrusted("SSL_CERT_FILE", server_->OtherAuthorityFile());
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(client_.GetNTP(), TNtsFailure::None) << "sync " << i;
  }
  EXPECT_EQ(CookiesKept(), TNtsClient::kCookiesKept);
  EXPECT_EQ(FakeClock().SetRequests.size(), 11u);
}

TEST_F(Nts, AClockTooFarOffIsLeftAloneAsByAPlainSync) {
  // Two hours behind: still inside the certificate's validity, but beyond the 3600 s guard.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  FakeClock().Fixed = DateTimeToSystemTime(25569.0 + (now.tv_sec - 7200) / 86400.0);
  client_.SyncTime = true;
  ASSERT_EQ(client_.GetNTP(), TNtsFailure::None) << client_.Detail();
  EXPECT_NEAR(client_.NTPOffset(), 7200.0, 5.0);
  EXPECT_EQ(client_.LastClockAction(), TClockAction::TooFar);
  EXPECT_EQ(client_.SntpFailure().Fault, TSntpFault::TooFar);
  EXPECT_TRUE(FakeClock().SetRequests.empty());
}

TEST_F(Nts, RefusedCookiesBringAFreshKeyExchange) {
  client_.Timeout = 2000;  // the first half waits for an authentic answer after the refusal
  ASSERT_EQ(client_.KeyExchange(), TNtsFailure::None) << client_.Detail();
  auto session = NtsSessions().Take("localhost", chronyd_->KePort());
  ASSERT_TRUE(session.has_value());
  for (std::string& cookie : session->cookies) cookie[cookie.size() / 2] ^= 0x01;
  NtsSessions().Put("localhost", chronyd_->KePort(), std::move(*session));
  // The server answers the damaged cookie with a NAK; the client exchanges keys
  // again.
  EXPECT_EQ(client_.GetNTP(), TNtsFailure::None);
  EXPECT_EQ(CookiesKept(), TNtsClient::kCookiesKept);
}

TEST_F(Nts, KeyExchangeAndTimeOverIPv6) {
  // The certificate names ::1 too; with no server named, the time comes from the same address.
  client_.TargetHost = "[::1]:" + std::to_string(chronyd_->KePort());
  ASSERT_EQ(client_.GetNTP(), TNtsFailure::None) << client_.Detail();
  EXPECT_EQ(client_.ServerAddress(), "::1");
  EXPECT_LT(std::fabs(client_.NTPOffset()), 0.5);
}

struct FailureCase {
  const char* name;
  TNtsFailure expected;
  // Prepares the client (and anything the case needs to stay alive).
  std::function<void(TNtsClient&, std::vector<std::shared_ptr<void>>&)> arrange;
  // The reply check an authentic answer failed, and its kiss code.
  TSntpFault fault = TSntpFault::None;
  const char* kissCode = "";
};

// The program's end cancels a sync wherever it waits: in a key exchange that
// stalls, or for an answer that never comes after a good one.
TEST_F(Nts, ACancelledQueryEndsAtOnceWhereverItWaits) {
  std::uint16_t kePort = 0;
  std::uint16_t ntpPort = 0;
  const int stalled = LoopbackSocket(SOCK_STREAM, kePort);
  listen(stalled, 4);
  const int silent = LoopbackSocket(SOCK_DGRAM, ntpPort);
  struct Row {
    const char* name;
    std::string target;
    bool silentAnswer;
  } rows[] = {
      {"a key exchange that stalls", "127.0.0.1:" + std::to_string(kePort), false},
      {"an answer that never comes", Target("localhost"), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TNtsClient client;
    client.TargetHost = row.target;
    client.Timeout = 20000;
    if (row.silentAnswer) {
      ASSERT_EQ(client.KeyExchange(), TNtsFailure::None) << client.Detail();
      auto session = NtsSessions().Take("localhost", chronyd_->KePort());
      ASSERT_TRUE(session.has_value());
      session->ntpHost = "127.0.0.1";
      session->ntpPort = ntpPort;
      NtsSessions().Put("localhost", chronyd_->KePort(), std::move(*session));
    }
    TCancel cancel;
    client.Cancel = &cancel;
    std::thread canceller([&cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cancel.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(client.GetNTP(), TNtsFailure::None);
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_LT(took, std::chrono::milliseconds(1300));
  }
  close(silent);
  close(stalled);
}

TEST_F(Nts, FailuresAndTheirReasons) {
  using Keep = std::vector<std::shared_ptr<void>>;
  // Answers pass a relay that alters them, knowing the key the server seals them with.
  using Key = std::vector<std::uint8_t>;
  const auto inRelay = [](std::function<std::string(std::string answer, const Key& key)> alter) {
    return [alter](TNtsClient& client, Keep& keep) {
      ASSERT_EQ(client.KeyExchange(), TNtsFailure::None);
      auto relay = std::make_shared<TUdpRelay>(
          chronyd_->Port(),
          [alter, key = ServerKey()](std::string a, int) { return alter(a, key); });
      ThroughRelay(*relay);
      keep.push_back(relay);
    };
  };
  const auto flipInRelay = [inRelay](std::function<std::size_t(const std::string&)> where) {
    return inRelay([where](std::string a, const Key&) {
      const std::size_t at = where(a);
      if (at < a.size()) a[at] ^= 0x01;
      return a;
    });
  };
  // The server's own answer, its header changed by edit and sealed again with its key.
  const auto resealed = [inRelay](std::function<void(std::string&)> edit) {
    return inRelay([edit](std::string a, const Key& key) { return ResealNtsAnswer(a, key, edit); });
  };
  const auto kiss = [](std::string& header) {
    header[1] = 0;  // stratum 0
    header.replace(12, 4, "RATE");
  };
  const FailureCase cases[] = {
      {"plain NTP only: nothing on the key exchange port", TNtsFailure::NotOffered,
       [](TNtsClient& client, Keep& keep) {
         auto refusing = std::make_shared<TRefusingPort>();
         client.TargetHost = "127.0.0.1:" + std::to_string(refusing->port());
         keep.push_back(refusing);
       }},
      {"untrusted authority", TNtsFailure::Untrusted,
       [](TNtsClient&, Keep& keep) {
         keep.push_back(
             std::make_shared<TScopedEnv>("SSL_CERT_FILE", server_->OtherAuthorityFile()));
       }},
      {"name not in the certificate", TNtsFailure::NameMismatch,
       [](TNtsClient& client, Keep&) { client.TargetHost = Target("127.0.0.1"); }},
      {"clock before the certificate's validity", TNtsFailure::ClockOutsideCertificate,
       [](TNtsClient&, Keep&) {
         FakeClock().Fixed = DateTimeToSystemTime(EncodeDateTime(2001, 1, 1, 0, 0, 0));
       }},
      {"clock after the certificate's validity", TNtsFailure::ClockOutsideCertificate,
       [](TNtsClient&, Keep&) {
         FakeClock().Fixed = DateTimeToSystemTime(EncodeDateTime(2099, 1, 1, 0, 0, 0));
       }},
      {"one byte of the authenticator flipped", TNtsFailure::Forged,
       flipInRelay([](const std::string& a) { return NtsTagOffset(a); })},
      {"one byte of the transmit time flipped", TNtsFailure::Forged,
       flipInRelay([](const std::string&) { return std::size_t{47}; })},
      {"an earlier authentic answer replayed", TNtsFailure::WrongIdentifier,
       [](TNtsClient& client, Keep& keep) {
         ASSERT_EQ(client.KeyExchange(), TNtsFailure::None);
         auto first = std::make_shared<std::string>();
         auto relay = std::make_shared<TUdpRelay>(chronyd_->Port(), [first](std::string a, int i) {
           if (i == 0) *first = a;
           return *first;
         });
         ThroughRelay(*relay);
         keep.push_back(relay);
         ASSERT_EQ(client.GetNTP(),
                   TNtsFailure::None);  // the first answer is genuine
       }},
      // Anyone on the path can send a kiss code; only the server's own counts.
      {"a kiss-o'-death without an authenticator", TNtsFailure::Forged,
       inRelay([kiss](std::string a, const Key&) {
         a = WithoutNtsAuthenticator(a);
         kiss(a);
         return a;
       })},
      {"an authentic kiss-o'-death", TNtsFailure::BadReply, resealed(kiss), TSntpFault::KissOfDeath,
       "RATE"},
      {"an authentic answer of an unsynchronized server", TNtsFailure::BadReply,
       resealed([](std::string& header) { header[0] = static_cast<char>(0xE4); }),
       TSntpFault::Unsynchronized},
      {"a key exchange that stalls", TNtsFailure::TimedOut,
       [](TNtsClient& client, Keep& keep) {
         // Listening, so the connection is made, but nobody ever answers the
         // handshake.
         std::uint16_t port;
         const int fd = LoopbackSocket(SOCK_STREAM, port);
         listen(fd, 4);
         keep.push_back(std::shared_ptr<void>(nullptr, [fd](void*) { close(fd); }));
         client.TargetHost = "127.0.0.1:" + std::to_string(port);
         client.Timeout = 1000;
       }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    NtsSessions().Clear();
    FakeClock().Reset();
    TNtsClient client;
    client.TargetHost = Target("localhost");
    // A rejected datagram leaves the client waiting for a sound answer until the end.
    client.Timeout = 2000;
    client.SyncTime = true;
    Keep keep;
    c.arrange(client, keep);
    if (HasFatalFailure()) return;
    FakeClock().SetRequests.clear();
    EXPECT_EQ(client.GetNTP(), c.expected) << client.Detail();
    EXPECT_EQ(client.SntpFailure().Fault, c.fault);
    EXPECT_EQ(client.SntpFailure().KissCode, c.kissCode);
    EXPECT_EQ(client.LastClockAction(), TClockAction::None);
    EXPECT_TRUE(FakeClock().SetRequests.empty());
  }
}

// A datagram that fails a check, from the server's own address and port, is
// dropped: the server's answer 50 ms later is taken, and a forged refusal
// costs no key exchange.
TEST_F(Nts, StrayDatagramsAheadOfTheAnswerAreDropped) {
  const auto flipped = [](std::size_t at) {
    return [at](const std::string&, std::string answer) {
      if (at < answer.size()) answer[at] ^= 0x01;
      return answer;
    };
  };
  const struct Row {
    const char* name;
    std::function<std::string(const std::string& request, const std::string& answer)> stray;
  } rows[] = {
      {"a zero-length datagram", [](const std::string&, const std::string&) { return ""; }},
      {"the answer with its authenticator flipped",
       [](const std::string&, std::string answer) {
         answer[NtsTagOffset(answer)] ^= 0x01;
         return answer;
       }},
      {"the answer with another originate", flipped(31)},
      {"the answer to another request", flipped(48 + 4)},  // in the unique identifier
      {"a refusal without an authenticator",
       [](const std::string& request, const std::string&) { return NtsNakFor(request); }},
      {"half a header", [](const std::string&, const std::string& answer) {
         return answer.substr(0, 20);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NtsSessions().Clear();
    ASSERT_EQ(client_.KeyExchange(), TNtsFailure::None) << client_.Detail();
    TUdpRelay relay(
        chronyd_->Port(), [](std::string answer, int) { return answer; }, row.stray);
    ThroughRelay(relay);
    // With trust withdrawn a key exchange would fail: the kept session must do.
    TScopedEnv untrusted("SSL_CERT_FILE", server_->OtherAuthorityFile());
    ASSERT_EQ(client_.GetNTP(), TNtsFailure::None) << client_.Detail();
    EXPECT_LT(std::fabs(client_.NTPOffset()), 0.5);
    EXPECT_EQ(relay.Requests(), 1);
    EXPECT_EQ(CookiesKept(), TNtsClient::kCookiesKept);
  }
}

// Timeout bounds the whole query, however its time is spent: a slow key
// exchange, refusals after each key exchange, a time server that never
// answers. The key exchange of this server names another address for its time
// server, where the test's own socket stands.
TEST_F(Nts, TimeoutBoundsTheWholeQuery) {
  constexpr int kTimeout = 2000;
  TNtsServer named;
  std::string why;
  ASSERT_TRUE(named.Start(why, "127.0.0.2")) << why;
  const std::uint16_t kePort = named.Server().KePort();
  TScopedEnv trust("SSL_CERT_FILE", named.AuthorityFile());
  const auto nak = [](const std::string& request, TDateTime, TDateTime) {
    return NtsNakFor(request);
  };
  struct Row {
    const char* name;
    int keDelayMs;  // 0: straight to the key exchange
    bool refuse;    // else silent
    TNtsFailure expected;
    int exchanges;  // one after each key exchange
  } rows[] = {
      {"a slow key exchange, then no answer", kTimeout * 6 / 10, false, TNtsFailure::NoAnswer, 1},
      {"refused after each key exchange", 0, true, TNtsFailure::Refused, 2},
      {"slow key exchanges, each refused", kTimeout * 15 / 100, true, TNtsFailure::Refused, 2},
      {"a time server that never answers", 0, false, TNtsFailure::NoAnswer, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NtsSessions().Clear();
    FakeSntpServer ntp("127.0.0.2", named.Server().Port());
    ASSERT_TRUE(ntp.Ok());
    if (row.refuse) {
      FakeSntpServer::Step refusal = FakeSntpServer::Step::Verbatim("");
      refusal.build = nak;
      ntp.SetDefault(refusal);
    } else {
      ntp.SetDefault(FakeSntpServer::Step::Silence());
    }
    std::unique_ptr<TTcpDelayRelay> slow;
    if (row.keDelayMs > 0) slow = std::make_unique<TTcpDelayRelay>(kePort, row.keDelayMs);
    TNtsClient client;
    client.TargetHost = "localhost:" + std::to_string(slow ? slow->Port() : kePort);
    client.Timeout = kTimeout;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.GetNTP(), row.expected) << client.Detail();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(kTimeout + 500));
    EXPECT_EQ(static_cast<int>(ntp.Requests().size()), row.exchanges);
    EXPECT_EQ(client.ServerAddress(), "127.0.0.2");
    // After a refusal nothing of the session is kept: the next query starts
    // with a fresh key exchange.
    EXPECT_EQ(NtsSessions().Take("localhost", slow ? slow->Port() : kePort).has_value(),
              !row.refuse);
  }
}

// A name with an IPv6 and an IPv4 address, each a server of its own (its own
// cookie keys): the time must be asked where the key exchange went, or the
// cookies reach a server that never issued them; and an address that does not
// answer gives way to the next. Names come from a hosts file of the test's
// own, in a private network and mount namespace.
TEST(NtsDualStack, TimeComesFromTheAddressOfTheKeyExchange) {
  if (Chronyd::Program().empty()) GTEST_SKIP() << "chronyd is not installed (Debian: chrony)";
  if (geteuid() != 0) GTEST_SKIP() << "namespaces need root here";
  TTempDir dir;
  const std::string d = dir.path().string();
  TTestCert authority, cert;
  ASSERT_TRUE(MakeTestAuthority(d, "authority", "Tidewell Test Authority", authority) &&
              MakeTestServerCert(authority, d, "server", {"both.test"}, -1, 30, cert));
  const std::string hosts = d + "/hosts";
  std::ofstream(hosts) << "127.0.0.1 both.test\n::1 both.test\n";
  enum : int { kTime = 0, kNoMountNamespace = 200, kNoServer, kNoTime, kElsewhere,
               kNoTimeAfterSilence };
  const int got = RunInPrivateNetwork({true, false, false}, [&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      return static_cast<int>(kNoMountNamespace);
    }
    Chronyd four, six;
    four.ServeNts(cert.certFile, cert.keyFile);
    four.BindOnly("127.0.0.1");
    if (!four.Start()) return static_cast<int>(kNoServer);
    six.ServeNts(cert.certFile, cert.keyFile);
    six.BindOnly("::1");
    six.UsePort(four.Port());
    six.UseKePort(four.KePort());
    if (!six.Start()) return static_cast<int>(kNoServer);
    setenv("SSL_CERT_FILE", authority.certFile.c_str(), 1);
    TNtsSessionStore store;
    TNtsClient client;
    client.Store = &store;
    client.TargetHost = "both.test:" + std::to_string(four.KePort());
    client.Timeout = 3000;
    if (client.GetNTP() != TNtsFailure::None) return static_cast<int>(kNoTime);
    // The key exchange takes the IPv4 address first, as every server name
    // does; the time must follow it there.
    if (client.ServerAddress() != "127.0.0.1") return static_cast<int>(kElsewhere);

    // With 127.0.0.1 taking no more connections (its queue full, nobody
    // accepting), the key exchange gives up on it in its share of the time and
    // goes to ::1.
    four.Stop();
    const int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(six.KePort());
    if (bind(full, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(full, 0) != 0) {
      return static_cast<int>(kNoServer);
    }
    for (int i = 0; i < 2; ++i) {
      const int waiting = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(waiting, reinterpret_cast<sockaddr*>(&at), sizeof at);  // left open until exit
    }
    store.Clear();
    if (client.GetNTP() != TNtsFailure::None) return static_cast<int>(kNoTimeAfterSilence);
    return static_cast<int>(client.ServerAddress() == "::1" ? kTime : kElsewhere);
  });
  if (got == kNoPrivateNetwork || got == kNoMountNamespace) GTEST_SKIP() << "no namespaces here";
  EXPECT_EQ(got, kTime) << "kNoServer 201, kNoTime 202, kElsewhere 203, kNoTimeAfterSilence 204; "
                           "-1: crashed or hung";
}

// Key exchange answers as bytes: "R(type, body)" records, critical bit 0x8000.
std::string R(unsigned type, const std::string& body) {
  std::string r{static_cast<char>(type >> 8), static_cast<char>(type & 0xFF),
                static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xFF)};
  return r + body;
}
std::string U16s(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  return s;
}

TEST(NtsKeyExchangeRecords, OnlyAWellFormedAnswerYieldsASession) {
  const std::string protocol = R(0x8001, U16s({0})), aead = R(0x0004, U16s({15}));
  const std::string cookie = R(5, "cookie-1"), end = R(0x8000, "");
  struct Case {
    const char* name;
    std::string bytes;
    TNtsFailure expected;
  } cases[] = {
      {"minimal", protocol + aead + cookie + end, TNtsFailure::None},
      {"unknown non-critical record skipped", protocol + R(0x1234, "x") + aead + cookie + end,
       TNtsFailure::None},
      {"no NTPv4", R(0x8001, "") + aead + cookie + end, TNtsFailure::NotOffered},
      {"another algorithm", protocol + R(4, U16s({30})) + cookie + end, TNtsFailure::NotOffered},
      {"error record", protocol + aead + R(0x8002, U16s({1})) + end, TNtsFailure::BadKeyExchange},
      {"unknown critical record", protocol + aead + cookie + R(0x9234, "") + end,
       TNtsFailure::BadKeyExchange},
      {"no cookie", protocol + aead + end, TNtsFailure::BadKeyExchange},
      {"no algorithm", protocol + cookie + end, TNtsFailure::BadKeyExchange},
      {"protocol twice", protocol + protocol + aead + cookie + end, TNtsFailure::BadKeyExchange},
      {"no End of Message", protocol + aead + cookie, TNtsFailure::BadKeyExchange},
      {"bytes after End of Message", protocol + aead + cookie + end + "x",
       TNtsFailure::BadKeyExchange},
      {"length beyond the answer", protocol + aead + cookie.substr(0, 4) + end,
       TNtsFailure::BadKeyExchange},
      {"half a record header", protocol + aead + cookie + "\x80", TNtsFailure::BadKeyExchange},
      {"odd-length protocol list", R(0x8001, std::string(3, '\0')) + aead + cookie + end,
       TNtsFailure::BadKeyExchange},
      {"port of 0", protocol + aead + cookie + R(7, U16s({0})) + end, TNtsFailure::BadKeyExchange},
      {"server name with a space", protocol + aead + cookie + R(6, "a b") + end,
       TNtsFailure::BadKeyExchange},
      {"oversized cookie", protocol + aead + R(5, std::string(1025, 'c')) + end,
       TNtsFailure::BadKeyExchange},
  };
  for (const Case& c : cases) {
    TNtsSession session;
    EXPECT_EQ(ParseNtsKeRecords(c.bytes, session), c.expected) << c.name;
  }

  TNtsSession session;
  ASSERT_EQ(ParseNtsKeRecords(protocol + aead + R(6, "ntp.example") + R(7, U16s({10123})) + cookie +
                                  R(5, "cookie-2") + end,
                              session),
            TNtsFailure::None);
  EXPECT_EQ(session.ntpHost, "ntp.example");
  EXPECT_EQ(session.ntpPort, 10123);
  EXPECT_EQ(session.cookies, (std::deque<std::string>{"cookie-1", "cookie-2"}));
  ASSERT_EQ(ParseNtsKeRecords(protocol + aead + cookie + end, session), TNtsFailure::None);
  EXPECT_EQ(session.ntpHost, "");
  EXPECT_EQ(session.ntpPort, 123);  // none named
}

TEST(NtsKeyExchangeRecords, ServerNameAndPort) {
  struct Case {
    std::string target, host;
    int port;  // -1: rejected
  } cases[] = {
      {"time.example", "time.example", 4460},
      {"time.example:4461", "time.example", 4461},
      {"127.0.0.1:9", "127.0.0.1", 9},
      {"[::1]:4470", "::1", 4470},
      {"[::1]", "::1", 4460},
      {"::1", "::1", 4460},
      {"time.example:0", "", -1},
      {"time.example:65536", "", -1},
      {"time.example:x", "", -1},
      {"[::1]x", "", -1},
      {"", "", -1},
      {":4460", "", -1},
  };
  for (const Case& c : cases) {
    std::string host;
    std::uint16_t port;
    const bool ok = SplitNtsHost(c.target, host, port);
    EXPECT_EQ(ok, c.port >= 0) << c.target;
    if (ok && c.port >= 0) {
      EXPECT_EQ(host, c.host) << c.target;
      EXPECT_EQ(port, c.port) << c.target;
    }
  }
}

}  // namespace
