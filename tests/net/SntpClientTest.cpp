// The SNTP client against a scripted server on loopback: what it sends, which
// answers it takes, and what it does to the (fake) clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "locale/Locale.h"
#include "net/Sntpsend.h"
#include "net/SyncReason.h"
#include "net/TimeQuery.h"
#include "platform/Cancel.h"
#include "platform/UdpSocket.h"
#include "support/FakeClock.h"
#include "support/FakeSntpServer.h"

namespace {

constexpr int kAnswerTimeoutMs = 3000;  // generous: the server answers at once

long long MicrosBetween(TDateTime a, TDateTime b) { return std::llround((a - b) * 86400e6); }
TDateTime Seconds(double s) { return s / 86400.0; }

const TDateTime kNow = EncodeDateTime(2024, 5, 1, 12, 0, 0);

constexpr std::uint8_t Head(int leap, int version, int mode) {
  return static_cast<std::uint8_t>(leap << 6 | version << 3 | mode);
}

// A 64-bit value as its eight bytes in network order.
std::string Bytes64(std::uint64_t v) {
  std::string b(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8)
    b[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
  return b;
}

// An answer as the client received it: the server copied the request's transmit value.
std::string Echoed(std::string answer, std::uint64_t transmit) {
  answer.replace(24, 8, Bytes64(transmit));
  return answer;
}

class SntpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Ok());
    FakeClock().Reset();
    FakeClock().Fixed = DateTimeToSystemTime(kNow);
    client.TargetHost = server.Address();
    client.TargetPort = server.PortText();
    client.Timeout = kAnswerTimeoutMs;
  }
  void TearDown() override { FakeClock().Reset(); }

  FakeSntpServer server{"127.0.0.1"};
  TSNTPSend client;
};

TEST_F(SntpClient, SendsTheRequestAndTakesTheTransmitTime) {
  server.ThenAnswer(FakeSntpServer::AnswerAt(kNow + Seconds(42)));
  server.ThenAnswer(FakeSntpServer::AnswerAt(kNow + Seconds(42)));
  ASSERT_TRUE(client.GetSNTP());
  EXPECT_EQ(MicrosBetween(client.NTPTime(), kNow + Seconds(42)), 0);
  EXPECT_NEAR(client.NTPOffset(), 42.0, 1e-6);
  const std::uint64_t first = client.RequestTransmit();
  ASSERT_TRUE(client.GetSNTP());

  // 0x1B, zeros, and a random transmit value that is new for every request:
  // the packet carries nothing of the client's clock.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].bytes.substr(0, 40), std::string("\x1B") + std::string(39, '\0'));
  EXPECT_EQ(requests[0].bytes.substr(40), Bytes64(first));
  EXPECT_EQ(requests[1].bytes.substr(40), Bytes64(client.RequestTransmit()));
  EXPECT_NE(first, client.RequestTransmit());
  EXPECT_NE(first, 0u);
  EXPECT_EQ(requests[0].fromPort, client.Sock().GetLocalSinPort());
  EXPECT_EQ(client.LastClockAction(), TClockAction::None);  // SyncTime is off
  EXPECT_FALSE(client.Failure().Failed());
  EXPECT_TRUE(FakeClock().SetRequests.empty());
}

TEST_F(SntpClient, DefaultsAndOnePortForEveryQuery) {
  TSNTPSend fresh;
  EXPECT_EQ(fresh.TargetHost, "localhost");
  EXPECT_EQ(fresh.TargetPort, "ntp");
  EXPECT_EQ(fresh.IPInterface, "0.0.0.0");
  EXPECT_EQ(fresh.Timeout, 5000);
  EXPECT_EQ(fresh.MaxSyncDiff, 3600.0);
  EXPECT_FALSE(fresh.SyncTime);
  EXPECT_EQ(fresh.NTPTime(), 0.0);

  server.SetDefault(FakeSntpServer::Step::Answer(FakeSntpServer::AnswerAt(kNow)));
  ASSERT_TRUE(client.GetSNTP());
  ASSERT_TRUE(client.GetSNTP());
  ASSERT_TRUE(client.GetNTP());
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].fromPort, requests[0].fromPort);
  EXPECT_EQ(requests[2].fromPort, requests[0].fromPort);
}

TEST_F(SntpClient, AnswerLength) {
  const std::string good = FakeSntpServer::AnswerAt(kNow + Seconds(1));
  const std::string other = FakeSntpServer::AnswerAt(kNow + Seconds(99));

  // A datagram that fails a check is dropped and the wait goes on: short waits here.
  client.Timeout = 200;
  server.ThenAnswer(good.substr(0, 47));
  EXPECT_FALSE(client.GetSNTP());
  EXPECT_EQ(client.Failure().Fault, TSntpFault::Short);
  EXPECT_EQ(client.NTPTime(), 0.0);  // a failed query leaves the last time as it was
  EXPECT_EQ(client.RawAnswer().size(), 47u);

  // 68 bytes: the first 48 are the answer, a timestamp after them is not read.
  server.ThenAnswer(good + other.substr(28, 20));
  client.Timeout = kAnswerTimeoutMs;
  ASSERT_TRUE(client.GetSNTP());
  EXPECT_EQ(MicrosBetween(client.NTPTime(), kNow + Seconds(1)), 0);
  EXPECT_EQ(client.RawAnswer().size(), 68u);
  EXPECT_EQ(std::string(client.Reply().begin(), client.Reply().end()),
            Echoed(good, client.RequestTransmit()));

  server.ThenAnswer(std::string());  // an empty datagram: too short as well
  client.Timeout = 200;
  EXPECT_FALSE(client.GetSNTP());
  EXPECT_EQ(client.Failure().Fault, TSntpFault::Short);
  EXPECT_EQ(MicrosBetween(client.NTPTime(), kNow + Seconds(1)), 0);
}

struct GuardCase {
  const char* name;
  std::int64_t wholeSeconds;  // server time - clock, as NTP words: whole seconds ...
  std::uint32_t fraction;     // ... plus this fraction word
  double offset;              // the same, in seconds
  bool sets;
};

TEST_F(SntpClient, ClockGuardAtTheLimit) {
  const GuardCase cases[] = {
      {"exactly 3600 s ahead", 3600, 0, 3600.0, true},
      {"exactly 3600 s behind", -3600, 0, -3600.0, true},
      {"3600.5 s ahead", 3600, 0x80000000, 3600.5, false},
      {"3600.5 s behind", -3601, 0x80000000, -3600.5, false},
      {"a quarter second ahead", 0, 0x40000000, 0.25, true},
  };
  std::uint32_t now, unused;
  FakeSntpServer::NtpWords(kNow, now, unused);
  client.SyncTime = true;
  for (const auto& c : cases) {
    FakeClock().Reset();
    FakeClock().Fixed = DateTimeToSystemTime(kNow);
    const auto tx = static_cast<std::uint32_t>(now + c.wholeSeconds);
    server.ThenAnswer(FakeSntpServer::Packet(Head(0, 4, 4), 2, tx, c.fraction, tx, c.fraction));
    EXPECT_TRUE(client.GetSNTP()) << c.name;
    EXPECT_EQ(client.LastClockAction(), c.sets ? TClockAction::Set : TClockAction::TooFar)
        << c.name;
    ASSERT_EQ(FakeClock().SetRequests.size(), c.sets ? 1u : 0u) << c.name;
    EXPECT_EQ(client.Failure().Fault, c.sets ? TSntpFault::None : TSntpFault::TooFar) << c.name;
    if (!c.sets) {
      EXPECT_EQ(client.Failure().DifferenceMs, std::llround(c.offset * 1000)) << c.name;
    } else {
      // The clock is set to the server's time, to the millisecond.
      const TDateTime set = SystemTimeToDateTime(FakeClock().SetRequests[0]);
      EXPECT_EQ(MicrosBetween(set, kNow + Seconds(c.offset)), 0) << c.name;
    }
  }
}

TEST_F(SntpClient, ClockLeftAloneOrRefused) {
  // Two hours ahead: a sound answer, so true, but the clock is left alone.
  client.SyncTime = true;
  server.ThenAnswer(FakeSntpServer::AnswerAt(kNow + Seconds(7200.25)));
  ASSERT_TRUE(client.GetSNTP());
  EXPECT_EQ(MicrosBetween(client.NTPTime(), kNow + Seconds(7200.25)), 0);
  EXPECT_EQ(client.LastClockAction(), TClockAction::TooFar);
  EXPECT_EQ(client.Failure().Fault, TSntpFault::TooFar);
  EXPECT_EQ(client.Failure().DifferenceMs, 7200250);
  EXPECT_TRUE(FakeClock().SetRequests.empty());

  // The system refuses: still true, and the refusal is on record.
  FakeClock().AllowSet = false;
  server.ThenAnswer(FakeSntpServer::AnswerAt(kNow + Seconds(5)));
  ASSERT_TRUE(client.GetSNTP());
  EXPECT_EQ(FakeClock().SetRequests.size(), 1u);
  EXPECT_EQ(client.LastClockAction(), TClockAction::Refused);
  EXPECT_EQ(client.Failure().Fault, TSntpFault::SetRefused);
  EXPECT_EQ(client.Failure().Refusal, TClockRefusal::NoRight);

  // A query without an answer leaves no action behind.
  client.Timeout = 50;
  server.ThenSilence();
  EXPECT_FALSE(client.GetSNTP());
  EXPECT_EQ(client.LastClockAction(), TClockAction::None);
  EXPECT_EQ(client.Failure().Fault, TSntpFault::NoAnswer);
}

// Under 0.5 s the clock is slewed where it can be, from 0.5 s on it is
// stepped; a clock that cannot slew steps everything.
TEST_F(SntpClient, SmallOffsetsAreSlewedLargerOnesStepped) {
  struct Case {
    const char* name;
    double offset;  // the server's time minus the clock, s
    bool clockSlews;
    bool allowed;
    TClockAction action;
  };
  const Case cases[] = {
      {"0.2 s ahead", 0.2, true, true, TClockAction::Slewed},
      {"0.2 s behind", -0.2, true, true, TClockAction::Slewed},
      {"just under the limit", -0.499, true, true, TClockAction::Slewed},
      {"0.5 s: the limit steps", 0.5, true, true, TClockAction::Set},
      {"10 s ahead", 10, true, true, TClockAction::Set},
      {"10 s behind", -10, true, true, TClockAction::Set},
      {"a clock that cannot slew steps", 0.2, false, true, TClockAction::Set},
      {"a refused slew", 0.2, true, false, TClockAction::Refused},
  };
  client.SyncTime = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock().Reset();
    FakeClock().Fixed = DateTimeToSystemTime(kNow);
    FakeClock().Slews = c.clockSlews;
    FakeClock().AllowSet = c.allowed;
    server.ThenAnswer(FakeSntpServer::AnswerAt(kNow + Seconds(c.offset)));
    ASSERT_TRUE(client.GetSNTP());
    EXPECT_EQ(client.LastClockAction(), c.action);
    const bool slew = c.clockSlews && std::fabs(c.offset) < 0.5;
    ASSERT_EQ(FakeClock().SlewRequests.size(), slew ? 1u : 0u);
    ASSERT_EQ(FakeClock().SetRequests.size(), slew ? 0u : 1u);
    if (slew) {
      EXPECT_NEAR(static_cast<double>(FakeClock().SlewRequests[0]), c.offset * 1e9, 2000);
    } else {
      const TDateTime set = SystemTimeToDateTime(FakeClock().SetRequests[0]);
      EXPECT_EQ(MicrosBetween(set, kNow + Seconds(c.offset)), 0);
    }
    EXPECT_EQ(client.Failure().Fault, c.allowed ? TSntpFault::None : TSntpFault::SetRefused);
  }
}

// The answer of a server 10 s ahead, spoilt in one way.
struct AnswerCase {
  const char* name;
  std::uint8_t first;  // leap << 6 | version << 3 | mode
  std::uint8_t stratum;
  const char* refId;  // four bytes
  enum { Echo, WrongOriginate, ZeroReceive, ZeroTransmit, Truncated } change;
  TSntpFault fault;
  const char* kissCode;
};

TEST_F(SntpClient, EachBadAnswerLeavesTheClockAloneWithItsOwnReason) {
  const AnswerCase cases[] = {
      {"sound, version 4", Head(0, 4, 4), 2, "GPS\0", AnswerCase::Echo, TSntpFault::None, ""},
      {"sound, version 1", Head(0, 1, 4), 1, "GPS\0", AnswerCase::Echo, TSntpFault::None, ""},
      {"sound, leap second ahead, stratum 15", Head(1, 3, 4), 15, "\x7F\0\0\x01", AnswerCase::Echo,
       TSntpFault::None, ""},
      {"47 bytes", Head(0, 4, 4), 2, "GPS\0", AnswerCase::Truncated, TSntpFault::Short, ""},
      {"kiss-o'-death RATE", Head(3, 4, 4), 0, "RATE", AnswerCase::Echo, TSntpFault::KissOfDeath,
       "RATE"},
      {"kiss-o'-death DENY", Head(0, 4, 4), 0, "DENY", AnswerCase::Echo, TSntpFault::KissOfDeath,
       "DENY"},
      {"kiss code not printable", Head(3, 4, 4), 0, "R\x01\n\xE9", AnswerCase::Echo,
       TSntpFault::KissOfDeath, "R???"},
      {"unsynchronized: leap 3, stratum 16", Head(3, 4, 4), 16, "\0\0\0\0", AnswerCase::Echo,
       TSntpFault::Unsynchronized, ""},
      {"leap indicator 3", Head(3, 4, 4), 2, "GPS\0", AnswerCase::Echo, TSntpFault::Unsynchronized,
       ""},
      {"stratum 16", Head(0, 4, 4), 16, "GPS\0", AnswerCase::Echo, TSntpFault::Unsynchronized, ""},
      {"originate is not the request's", Head(0, 4, 4), 2, "GPS\0", AnswerCase::WrongOriginate,
       TSntpFault::OriginateMismatch, ""},
      {"a forged kiss does not count", Head(3, 4, 4), 0, "DENY", AnswerCase::WrongOriginate,
       TSntpFault::OriginateMismatch, ""},
      {"mode 3: a reflected request", Head(0, 4, 3), 2, "GPS\0", AnswerCase::Echo,
       TSntpFault::NotServerReply, ""},
      {"mode 5: a broadcast", Head(0, 4, 5), 2, "GPS\0", AnswerCase::Echo,
       TSntpFault::NotServerReply, ""},
      {"48 zero bytes", 0, 0, "\0\0\0\0", AnswerCase::Echo, TSntpFault::NotServerReply, ""},
      {"version 0", Head(0, 0, 4), 2, "GPS\0", AnswerCase::Echo, TSntpFault::BadVersion, ""},
      {"version 5", Head(0, 5, 4), 2, "GPS\0", AnswerCase::Echo, TSntpFault::BadVersion, ""},
      {"zero receive timestamp", Head(0, 4, 4), 2, "GPS\0", AnswerCase::ZeroReceive,
       TSntpFault::ZeroTimestamp, ""},
      {"zero transmit timestamp", Head(0, 4, 4), 2, "GPS\0", AnswerCase::ZeroTransmit,
       TSntpFault::ZeroTimestamp, ""},
  };
  std::uint32_t s, f;
  FakeSntpServer::NtpWords(kNow + Seconds(10), s, f);
  client.SyncTime = true;
  for (const auto& c : cases) {
    FakeClock().Reset();
    FakeClock().Fixed = DateTimeToSystemTime(kNow);
    const TDateTime before = client.NTPTime();
    std::string answer = FakeSntpServer::Packet(c.first, c.stratum, s, f, s, f);
    answer.replace(12, 4, std::string(c.refId, 4));
    if (c.change == AnswerCase::ZeroReceive) answer.replace(32, 8, 8, '\0');
    if (c.change == AnswerCase::ZeroTransmit) answer.replace(40, 8, 8, '\0');
    if (c.change == AnswerCase::Truncated) answer.resize(47);
    if (c.change == AnswerCase::WrongOriginate) {
      // What a server would send to an earlier request of the same client.
      server.Then(FakeSntpServer::Step::Verbatim(Echoed(answer, client.RequestTransmit())));
    } else {
      server.ThenAnswer(answer);
    }
    const bool sound = c.fault == TSntpFault::None;
    // A refused answer is dropped and the wait runs to its end: a short one.
    client.Timeout = sound ? kAnswerTimeoutMs : 200;
    EXPECT_EQ(client.GetSNTP(), sound) << c.name;
    EXPECT_EQ(client.Failure().Fault, c.fault) << c.name;
    EXPECT_EQ(client.Failure().KissCode, c.kissCode) << c.name;
    EXPECT_EQ(FakeClock().SetRequests.size(), sound ? 1u : 0u) << c.name;
    EXPECT_EQ(client.LastClockAction(), sound ? TClockAction::Set : TClockAction::None) << c.name;
    if (sound) {
      EXPECT_EQ(client.Stratum(), c.stratum) << c.name;
      EXPECT_EQ(client.Leap(), c.first >> 6) << c.name;
      std::uint32_t refId;
      std::memcpy(&refId, c.refId, 4);
      EXPECT_EQ(client.RefId(), ntohl(refId)) << c.name;
    } else {
      // Not shown as the server's time either.
      EXPECT_EQ(client.NTPTime(), before) << c.name;
    }
    // The answer was still examined: Reply holds it when it was long enough.
    if (answer.size() == 48) {
      EXPECT_EQ(std::string(client.Reply().begin() + 32, client.Reply().end()), answer.substr(32))
          << c.name;
    }
  }
  // GetNTP is the same exchange with the same checks.
  client.Timeout = 200;
  server.ThenAnswer(FakeSntpServer::Packet(Head(0, 4, 3), 2, s, f, s, f));
  EXPECT_FALSE(client.GetNTP());
  EXPECT_EQ(client.Failure().Fault, TSntpFault::NotServerReply);
}

// A clock that reads a given sequence of times (the last one repeats) and records settings.
class TScriptClock final : public TSystemClock {
 public:
  std::deque<TDateTime> Reads;
  std::vector<TSystemTime> Sets;
  void GetSystemTime(TSystemTime& st) override {
    if (!Reads.empty()) {
      last_ = Reads.front();
      Reads.pop_front();
    }
    st = DateTimeToSystemTime(last_);
  }
  bool SetSystemTime(const TSystemTime& st) override {
    Sets.push_back(st);
    return true;
  }
  std::uint32_t GetTimeZoneInformation(TTimeZoneInformation& tz) override {
    tz = {};
    return TIME_ZONE_ID_STANDARD;
  }

 private:
  TDateTime last_ = 0;
};

TEST_F(SntpClient, OffsetAndDelayFromTheFourTimestamps) {
  // T1 = 0 s, T2 = 10 s, T3 = 10.5 s, T4 = 1 s; the clock reads 3 s when it is set.
  const TDateTime t1 = kNow;
  TScriptClock clock;
  clock.Reads = {t1, t1 + Seconds(1.0), t1 + Seconds(3.0)};
  SetSystemClock(&clock);
  std::uint32_t rs, rf, ts, tf;
  FakeSntpServer::NtpWords(t1 + Seconds(10.0), rs, rf);
  FakeSntpServer::NtpWords(t1 + Seconds(10.5), ts, tf);
  server.ThenAnswer(FakeSntpServer::Packet(Head(0, 4, 4), 2, rs, rf, ts, tf));
  client.SyncTime = true;
  const bool ok = client.GetSNTP();
  SetSystemClock(&FakeClock());

  ASSERT_TRUE(ok);
  EXPECT_NEAR(client.NTPOffset(), 9.75, 1e-3);
  EXPECT_NEAR(client.NTPDelay(), 0.5, 1e-3);
  EXPECT_LE(std::llabs(MicrosBetween(client.NTPTime(), t1 + Seconds(10.75))), 200);
  EXPECT_EQ(MicrosBetween(client.T1(), t1), 0);
  EXPECT_LE(std::llabs(MicrosBetween(client.T2(), t1 + Seconds(10.0))), 200);
  EXPECT_LE(std::llabs(MicrosBetween(client.T3(), t1 + Seconds(10.5))), 200);
  EXPECT_EQ(MicrosBetween(client.T4(), t1 + Seconds(1.0)), 0);
  // The offset is applied to the clock as read just before setting, so the
  // 2 s spent after receipt are not lost: 3 s + 9.75 s.
  ASSERT_EQ(clock.Sets.size(), 1u);
  EXPECT_EQ(MicrosBetween(SystemTimeToDateTime(clock.Sets[0]), t1 + Seconds(12.75)), 0);
}

TEST_F(SntpClient, PathDelayIsNotLeftAsAnError) {
  // The server is 10 s ahead of the machine, 150 ms away each way: it stamps
  // its receipt 150 ms after the request arrived here, answers 300 ms later
  // and stamps its transmission 150 ms before the answer arrives.
  FakeClock().Reset();  // the client's clock follows the machine
  constexpr double kAhead = 10.0, kPath = 0.150;
  FakeSntpServer::Step step;
  step.delayMs = 300;
  step.build = [&](const std::string&, TDateTime arrived, TDateTime sending) {
    std::uint32_t rs, rf, ts, tf;
    FakeSntpServer::NtpWords(arrived + Seconds(kAhead + kPath), rs, rf);
    FakeSntpServer::NtpWords(sending + Seconds(kAhead - kPath), ts, tf);
    return FakeSntpServer::Packet(Head(0, 4, 4), 2, rs, rf, ts, tf);
  };
  server.Then(step);
  client.SyncTime = true;
  ASSERT_TRUE(client.GetSNTP()) << static_cast<int>(client.Failure().Fault);
  ASSERT_EQ(FakeClock().SetRequests.size(), 1u);
  const TDateTime serverAtSet = FakeClock().SetMoments[0] + Seconds(kAhead);
  const TDateTime set = SystemTimeToDateTime(FakeClock().SetRequests[0]);
  EXPECT_LE(std::llabs(MicrosBetween(set, serverAtSet)), 5000)
      << "set " << MicrosBetween(set, serverAtSet) / 1000.0 << " ms from the server's time";
  EXPECT_NEAR(client.NTPOffset(), kAhead, 0.005);
  // At least the path's 300 ms; a busy machine may add its own.
  EXPECT_GE(client.NTPDelay(), 2 * kPath - 0.002);
}

TEST_F(SntpClient, IgnoresAnAnswerFromAnotherPort) {
  // The decoy comes first, from the server's address but another port.
  server.Then(FakeSntpServer::Step::AfterDecoy(FakeSntpServer::AnswerAt(kNow + Seconds(7)),
                                               FakeSntpServer::AnswerAt(kNow + Seconds(-500))));
  ASSERT_TRUE(client.GetSNTP());
  EXPECT_EQ(MicrosBetween(client.NTPTime(), kNow + Seconds(7)), 0);
  EXPECT_EQ(client.Sock().GetRemoteSinPort(), server.Port());
}

TEST_F(SntpClient, DropsAStaleAnswerQueuedBeforeTheRequest) {
  server.ThenAnswer(FakeSntpServer::AnswerAt(kNow));
  ASSERT_TRUE(client.GetSNTP());
  // A late answer from the same server is waiting before the next query starts.
  ASSERT_TRUE(server.SendTo(static_cast<std::uint16_t>(client.Sock().GetLocalSinPort()),
                            FakeSntpServer::AnswerAt(kNow + Seconds(-900))));
  ASSERT_TRUE(client.Sock().CanRead(kAnswerTimeoutMs));
  server.ThenAnswer(FakeSntpServer::AnswerAt(kNow + Seconds(3)));
  ASSERT_TRUE(client.GetSNTP());
  EXPECT_EQ(MicrosBetween(client.NTPTime(), kNow + Seconds(3)), 0);
}

TEST_F(SntpClient, OneClientForSeveralServersTakesOnlyTheOneAsked) {
  // The server test asks server after server with one client: a late answer
  // from the first must not pass for the second's.
  FakeSntpServer second("127.0.0.3");
  ASSERT_TRUE(second.Ok());
  client.Timeout = 100;
  server.ThenSilence();
  EXPECT_FALSE(client.GetSNTP());
  second.Then(FakeSntpServer::Step::AfterDecoy(FakeSntpServer::AnswerAt(kNow + Seconds(30)),
                                               FakeSntpServer::AnswerAt(kNow)));
  // The first server's late answer arrives while the client waits for the second.
  ASSERT_TRUE(server.SendTo(static_cast<std::uint16_t>(client.Sock().GetLocalSinPort()),
                            FakeSntpServer::AnswerAt(kNow + Seconds(-60))));
  client.TargetHost = second.Address();
  client.TargetPort = second.PortText();
  client.Timeout = kAnswerTimeoutMs;
  ASSERT_TRUE(client.GetSNTP());
  EXPECT_EQ(MicrosBetween(client.NTPTime(), kNow + Seconds(30)), 0);
  EXPECT_EQ(client.Sock().GetRemoteSinIP(), "127.0.0.3");
}

TEST_F(SntpClient, AsksIPv6AndIPv4ServersInTurn) {
  FakeSntpServer v6("::1");
  ASSERT_TRUE(v6.Ok());
  server.SetDefault(FakeSntpServer::Step::Answer(FakeSntpServer::AnswerAt(kNow + Seconds(1))));
  // Each answer from ::1 comes after a decoy from ::1 but another port.
  v6.SetDefault(FakeSntpServer::Step::AfterDecoy(FakeSntpServer::AnswerAt(kNow + Seconds(6)),
                                                 FakeSntpServer::AnswerAt(kNow + Seconds(-500))));
  for (const FakeSntpServer* asked : {&v6, &server, &v6}) {
    SCOPED_TRACE(asked->Address());
    client.TargetHost = asked->Address();
    client.TargetPort = asked->PortText();
    ASSERT_TRUE(client.GetSNTP()) << static_cast<int>(client.Failure().Fault);
    EXPECT_EQ(MicrosBetween(client.NTPTime(), kNow + Seconds(asked == &v6 ? 6 : 1)), 0);
    EXPECT_EQ(client.Sock().GetRemoteSinIP(), asked->Address());
    EXPECT_EQ(client.Sock().GetRemoteSinPort(), asked->Port());
  }
  EXPECT_EQ(v6.Requests().size(), 2u);
}

TEST_F(SntpClient, SilenceEndsAfterTheTimeout) {
  client.Timeout = 200;
  server.ThenSilence();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.GetSNTP());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(client.Sock().LastError(), TUDPBlockSocket::ErrTimedOut);
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_TRUE(client.RawAnswer().empty());

  server.ThenSilence();
  EXPECT_FALSE(client.GetNTP());
  EXPECT_EQ(client.Sock().LastError(), TUDPBlockSocket::ErrTimedOut);
  EXPECT_TRUE(server.WaitForRequests(2, kAnswerTimeoutMs));
}

// The one pipeline, plain: whatever bad datagram comes first from the
// server's own address and port, the sound answer 50 ms later is taken.
TEST_F(SntpClient, StrayDatagramsAreDroppedAndTheSoundAnswerTaken) {
  std::uint32_t s, f, later, unused;
  FakeSntpServer::NtpWords(kNow + Seconds(5), s, f);
  FakeSntpServer::NtpWords(kNow + Seconds(105), later, unused);
  const std::string sound = FakeSntpServer::Packet(Head(0, 4, 4), 2, s, f, s, f);
  auto with = [&](std::size_t at, std::string bytes) {
    std::string p = sound;
    p.replace(at, bytes.size(), bytes);
    return p;
  };
  struct Stray {
    const char* name;
    std::string bytes;
    bool echo;  // the request's transmit value as originate
  };
  const Stray strays[] = {
      {"zero-length", "", false},
      {"47 bytes", sound.substr(0, 47), true},
      {"another request's originate", sound, false},
      {"a reflected request (mode 3)", with(0, "\x23"), true},
      {"kiss-o'-death RATE", with(12, "RATE").replace(1, 1, 1, '\0'), true},
      {"unsynchronized (leap 3)", with(0, "\xE4"), true},
      {"zero transmit time", with(40, std::string(8, '\0')), true},
      {"root dispersion of 2 s", with(8, std::string("\x00\x02\x00\x00", 4)), true},
      {"transmit 100 s after receipt", FakeSntpServer::Packet(Head(0, 4, 4), 2, s, f, later, f),
       true},
  };
  TTimeQuery query;
  query.Server = server.Address() + ":" + server.PortText();
  query.Timeout = kAnswerTimeoutMs;
  for (const Stray& c : strays) {
    server.Then(FakeSntpServer::Step::AfterStray(sound, c.bytes, c.echo, 50));
    const TTimeAnswer answer = AskTimeServer(query);
    EXPECT_TRUE(answer.Ok) << c.name << ": fault " << static_cast<int>(answer.Failure.Fault);
    EXPECT_NEAR(answer.Sample.Offset, 5.0, 1e-6) << c.name;
    EXPECT_EQ(answer.Address, server.Address()) << c.name;
  }
  EXPECT_TRUE(FakeClock().SetRequests.empty());
}

TEST_F(SntpClient, WithoutASoundAnswerTheMostTellingRejectionIsTheReason) {
  std::uint32_t s, f;
  FakeSntpServer::NtpWords(kNow, s, f);
  std::string kiss = FakeSntpServer::Packet(Head(0, 4, 4), 0, s, f, s, f);
  kiss.replace(12, 4, "RATE");
  TTimeQuery query;
  query.Server = server.Address() + ":" + server.PortText();
  query.Timeout = 300;
  // A datagram answering another request, then the server's own kiss code.
  server.Then(FakeSntpServer::Step::AfterStray(kiss, kiss, false, 20));
  TTimeAnswer answer = AskTimeServer(query);
  EXPECT_FALSE(answer.Ok);
  EXPECT_EQ(answer.Failure.Fault, TSntpFault::KissOfDeath);
  EXPECT_EQ(answer.Failure.KissCode, "RATE");
  // The kiss first and a short datagram after it: the kiss still says most.
  FakeSntpServer::Step step = FakeSntpServer::Step::AfterStray("x", kiss, true, 20);
  server.Then(step);
  answer = AskTimeServer(query);
  EXPECT_EQ(answer.Failure.Fault, TSntpFault::KissOfDeath);

  // Nothing at all: "no answer" names the port asked, and the address asked stays known.
  server.ThenSilence();
  answer = AskTimeServer(query);
  EXPECT_EQ(answer.Failure.Fault, TSntpFault::NoAnswer);
  EXPECT_EQ(answer.Failure.Port, server.Port());
  EXPECT_EQ(answer.Address, server.Address());
  EXPECT_EQ(answer.Port, server.Port());
  const TLocale english;
  EXPECT_NE(SyncFailureText(english, answer.Failure, "").find("UDP port " + server.PortText()),
            std::string::npos);
}

// One deadline per query: whatever comes or does not, the query ends by its
// Timeout (and not before it when no sound answer came).
TEST_F(SntpClient, EveryQueryEndsByItsTimeout) {
  std::string kiss = FakeSntpServer::AnswerAt(kNow);
  kiss[1] = '\0';
  using Step = FakeSntpServer::Step;
  struct Row {
    const char* name;
    Step step;
  };
  const Row rows[] = {
      {"silent server", Step::Silence()},
      {"a stray datagram, then nothing", Step::AfterStray("", "x", true, 0)},
      {"a kiss code, then a late answer", Step::AfterStray(FakeSntpServer::AnswerAt(kNow), kiss,
                                                           true, 1500)},
  };
  constexpr int kTimeoutMs = 400;
  TTimeQuery query;
  query.Server = server.Address() + ":" + server.PortText();
  query.Timeout = kTimeoutMs;
  for (const Row& r : rows) {
    Step step = r.step;
    if (step.stray && step.answer.empty()) step.silent = true;
    server.Then(step);
    const auto start = std::chrono::steady_clock::now();
    const TTimeAnswer answer = AskTimeServer(query);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(answer.Ok) << r.name;
    EXPECT_GE(took, std::chrono::milliseconds(kTimeoutMs)) << r.name;
    // Generous for a loaded machine; far below a second time-out.
    EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs + 1000)) << r.name;
  }
}

// Several servers at once: every answer lands in its query's place, a silent
// server does not hold up the others' answers, and a cancelled run gives
// nothing for the queries it cut short or never began.
TEST_F(SntpClient, SeveralServersAtOnce) {
  FakeSntpServer ahead("127.0.0.2"), behind("127.0.0.3"), silent("127.0.0.4");
  ASSERT_TRUE(ahead.Ok() && behind.Ok() && silent.Ok());
  ahead.SetDefault(FakeSntpServer::Step::Answer(FakeSntpServer::AnswerAt(kNow + 5.0 / 86400)));
  behind.SetDefault(FakeSntpServer::Step::Answer(FakeSntpServer::AnswerAt(kNow - 3.0 / 86400)));
  auto ask = [](const FakeSntpServer& s, int timeoutMs) {
    TTimeQuery q;
    q.Server = s.Address() + ":" + s.PortText();
    q.Timeout = timeoutMs;
    return q;
  };
  const std::vector<TTimeQuery> queries = {ask(silent, 1500), ask(ahead, 2000), ask(behind, 2000)};
  std::mutex seenMutex;
  std::vector<std::size_t> seen;
  const auto answers = AskTimeServers(queries, 2, nullptr, [&](std::size_t i, const TTimeAnswer&) {
    const std::lock_guard<std::mutex> lock(seenMutex);
    seen.push_back(i);
  });
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[0] && answers[1] && answers[2]);
  EXPECT_EQ(answers[0]->Failure.Fault, TSntpFault::NoAnswer);
  EXPECT_NEAR(answers[1]->Sample.Offset, 5.0, 1e-3);
  EXPECT_NEAR(answers[2]->Sample.Offset, -3.0, 1e-3);
  // Two at a time: both good servers answered while the silent one still waited.
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 0}));

  // Four silent servers, two at a time, each allowed a minute: the handle ends them all.
  TCancel cancel;
  std::thread canceller([&] {
    silent.WaitForRequests(2, 5000);
    cancel.Cancel();
  });
  const std::vector<TTimeQuery> slow(4, ask(silent, 60000));
  const auto cut = AskTimeServers(slow, 2, &cancel);
  canceller.join();
  ASSERT_EQ(cut.size(), 4u);
  for (const auto& a : cut) EXPECT_FALSE(a.has_value());
  EXPECT_TRUE(FakeClock().SetRequests.empty());
}

// The value checks every path shares (the authenticated one calls the same
// CheckSntpReply): one sound reply, spoilt one field at a time.
TEST(SntpCore, ValueChecks) {
  const std::uint64_t originate = 0x0123456789ABCDEFull;
  const std::uint64_t t2 = 0xEB000000'00000000ull;  // a time in 2024
  auto reply = [&](std::uint8_t first, std::uint8_t stratum, const char* refId,
                   std::uint32_t rootDelay, std::uint32_t rootDispersion, std::uint64_t tx) {
    std::string p(48, '\0');
    p[0] = static_cast<char>(first);
    p[1] = static_cast<char>(stratum);
    p.replace(4, 4, Bytes64(rootDelay).substr(4));
    p.replace(8, 4, Bytes64(rootDispersion).substr(4));
    p.replace(12, 4, std::string(refId, 4));
    p.replace(24, 8, Bytes64(originate));
    p.replace(32, 8, Bytes64(t2));
    p.replace(40, 8, Bytes64(tx));
    return p;
  };
  struct Case {
    const char* name;
    std::string bytes;
    TSntpFault fault;
  };
  const std::uint32_t second = 0x10000;  // 1 s in 16.16
  const Case cases[] = {
      {"sound", reply(0x24, 2, "GPS\0", 0, 0, t2), TSntpFault::None},
      {"root distance exactly 1.5 s", reply(0x24, 2, "GPS\0", 2 * second, second / 2, t2),
       TSntpFault::None},
      {"root distance just above 1.5 s", reply(0x24, 2, "GPS\0", 3 * second, 1, t2),
       TSntpFault::RootDistance},
      {"root delay and dispersion of 65535 s", reply(0x24, 2, "GPS\0", ~0u, ~0u, t2),
       TSntpFault::RootDistance},
      {"INIT: starting", reply(0xE4, 0, "INIT", 0, 0, t2), TSntpFault::NotReady},
      {"STEP: just stepped", reply(0x24, 0, "STEP", 0, 0, t2), TSntpFault::NotReady},
      {"RATE stays a kiss", reply(0x24, 0, "RATE", 0, 0, t2), TSntpFault::KissOfDeath},
      {"DENY stays a kiss", reply(0x24, 0, "DENY", 0, 0, t2), TSntpFault::KissOfDeath},
      {"transmit seconds zero, fraction not", reply(0x24, 2, "GPS\0", 0, 0, 0x12345678),
       TSntpFault::ZeroTimestamp},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckSntpReply(c.bytes, originate, kNtpModeServer).Fault, c.fault) << c.name;
  }

  // The round trip: T4 - T1 = 1 ms; the server's T3 - T2 just within and far beyond it.
  const std::int64_t t1Ns = UnixNsFromNtpStamp(t2, 1700000000000000000) - 500000;
  struct Trip {
    const char* name;
    std::int64_t serverNs;  // T3 - T2
    int precision;          // log2 s, as the server states it
    TSntpFault fault;
  };
  const Trip trips[] = {
      {"a 1 ms round trip, 0.4 ms at the server", 400000, -20, TSntpFault::None},
      {"negative within the server's precision", 1000000 + 500, -20, TSntpFault::None},
      {"negative by 0.1 ms", 1100000, -20, TSntpFault::NegativeDelay},
      {"T3 100 s after T2", 100000000000, -20, TSntpFault::NegativeDelay},
  };
  for (const Trip& c : trips) {
    std::string p = reply(0x24, 2, "GPS\0", 0, 0, t2 + (static_cast<std::uint64_t>(c.serverNs) << 32) / 1000000000);
    p[3] = static_cast<char>(c.precision);
    TSntpSample sample;
    const TSntpFailure failure = ReadSntpSample(p, t1Ns, t1Ns + 1000000, 1, false, sample);
    EXPECT_EQ(failure.Fault, c.fault) << c.name;
    if (!failure.Failed()) {
      EXPECT_NEAR(sample.Delay, 1e-3 - c.serverNs / 1e9, 1e-9) << c.name;
    }
  }
}

// Timestamps keep what the wire and the clock give: the server's 32 fraction
// bits and the local nanoseconds, across the end of an era too.
TEST(SntpCore, TimestampsKeepTheirResolution) {
  const std::int64_t ns = 1781000000123456789;  // 2026
  EXPECT_LE(std::llabs(UnixNsFromNtpStamp(NtpStampFromUnixNs(ns), ns) - ns), 1);
  // One unit of the fraction (about 0.23 ns) is a difference of its own.
  const TNtpStamp a = NtpStampFromUnixNs(ns);
  EXPECT_NEAR(NtpStampDiff(a + 1, a), 1.0 / 4294967296.0, 1e-15);
  // Across 2036-02-07 06:28:16 (era 1 begins): one second apart.
  const std::int64_t eraEnd = (4294967296ll - 2208988800ll) * 1000000000ll;
  const TNtpStamp before = NtpStampFromUnixNs(eraEnd - 500000000);
  const TNtpStamp after = NtpStampFromUnixNs(eraEnd + 500000000);
  EXPECT_LT(after, before);  // the seconds field wrapped
  EXPECT_DOUBLE_EQ(NtpStampDiff(after, before), 1.0);
  EXPECT_EQ(UnixNsFromNtpStamp(after, eraEnd - 1000000000), eraEnd + 500000000);
}

struct BroadcastCase {
  const char* name;
  const char* targetHost;
  std::size_t length;
  bool accepted;
};

TEST(SntpBroadcast, SenderRule) {
  FakeClock().Reset();
  FakeSntpServer sender("127.0.0.2");
  ASSERT_TRUE(sender.Ok());
  const TDateTime when = EncodeDateTime(2024, 5, 1, 8, 0, 0);
  const BroadcastCase cases[] = {
      {"any sender", "0.0.0.0", 48, true},        {"the named sender", "127.0.0.2", 48, true},
      {"another sender", "127.0.0.3", 48, false}, {"a name never matches", "localhost", 48, false},
      {"short packet", "0.0.0.0", 47, false},
  };
  // A broadcast packet: mode 5, no originate and no receive time.
  std::uint32_t s, f;
  FakeSntpServer::NtpWords(when, s, f);
  const std::string packet = FakeSntpServer::Packet(0x25, 2, 0, 0, s, f);
  for (const auto& c : cases) {
    TSNTPSend client;
    client.TargetHost = c.targetHost;
    client.Timeout = 0;
    EXPECT_FALSE(client.GetBroadcastNTP()) << c.name;  // nothing yet; now bound
    const auto port = static_cast<std::uint16_t>(client.Sock().GetLocalSinPort());
    ASSERT_NE(port, 0);
    ASSERT_TRUE(sender.SendTo(port, packet.substr(0, c.length)));
    ASSERT_TRUE(client.Sock().CanRead(kAnswerTimeoutMs));
    client.Timeout = kAnswerTimeoutMs;
    EXPECT_EQ(client.GetBroadcastNTP(), c.accepted) << c.name;
    EXPECT_EQ(client.NTPTime() != 0.0, c.accepted) << c.name;
    EXPECT_TRUE(sender.Requests().empty());  // nothing is ever sent
  }
  // A server's reply (mode 4) is no broadcast.
  TSNTPSend client;
  client.TargetHost = "0.0.0.0";
  client.Timeout = 0;
  EXPECT_FALSE(client.GetBroadcastNTP());
  ASSERT_TRUE(sender.SendTo(static_cast<std::uint16_t>(client.Sock().GetLocalSinPort()),
                            FakeSntpServer::AnswerAt(when)));
  client.Timeout = kAnswerTimeoutMs;
  EXPECT_FALSE(client.GetBroadcastNTP());
  EXPECT_EQ(client.Failure().Fault, TSntpFault::NotServerReply);
}

// Runs `body` in a child process inside a private network namespace with only
// loopback up. The child reports a failure as text; "" is success.
struct NamespaceResult {
  bool permitted = true;
  bool passed = false;
  std::string message;
};

NamespaceResult InPrivateNetwork(const std::function<std::string()>& body) {
  int out[2];
  if (pipe(out) != 0) return {true, false, "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string message;
    int code = 0;
    // As an ordinary user a private network needs a user namespace of its own.
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      message = std::string("unshare(CLONE_NEWNET) is not permitted: ") + std::strerror(errno);
      code = 77;
    } else {
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      ifreq lo{};
      std::strcpy(lo.ifr_name, "lo");
      if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &lo) != 0 ||
          (lo.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &lo) != 0)) {
        message = "cannot bring loopback up in the namespace";
        code = 1;
      } else {
        message = body();
        code = message.empty() ? 0 : 1;
      }
      if (fd >= 0) close(fd);
    }
    [[maybe_unused]] ssize_t n = write(out[1], message.data(), message.size());
    _exit(code);
  }
  close(out[1]);
  NamespaceResult result;
  if (pid < 0) {
    close(out[0]);
    return {true, false, "fork failed"};
  }
  char buffer[512];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) != 0) {
    if (n > 0)
      result.message.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.permitted = !(WIFEXITED(status) && WEXITSTATUS(status) == 77);
  result.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

TEST(SntpUnresolvable, FailsAtOnceWithItsReasonAndNothingSent) {
  const NamespaceResult r = InPrivateNetwork([]() -> std::string {
    FakeSntpServer server("127.0.0.1");
    if (!server.Ok()) return "no fake server in the namespace";
    TSNTPSend client;
    client.TargetHost = "no-such-host.invalid";
    client.TargetPort = server.PortText();
    // Far longer than the test may run: the failure must come from the name, not the time-out.
    client.Timeout = 600000;
    if (client.GetSNTP()) return "GetSNTP succeeded for a name that cannot be resolved";
    if (client.Failure().Fault != TSntpFault::NameNotResolved) {
      return "the failure does not say that the name does not resolve";
    }
    if (client.Failure().Detail.empty()) return "the resolver's reason is missing";
    if (client.GetNTP()) return "GetNTP succeeded for a name that cannot be resolved";
    TTimeQuery query;
    query.Server = "no-such-host.invalid:" + server.PortText();
    query.Timeout = 600000;
    const TTimeAnswer answer = AskTimeServer(query);
    if (answer.Ok || answer.Failure.Fault != TSntpFault::NameNotResolved || !answer.Address.empty())
      return "the one pipeline does not say that the name does not resolve";
    if (!server.Requests().empty()) return "a request reached the server";
    // Loopback works here: the same client reaches the server by its address.
    server.ThenAnswer(FakeSntpServer::AnswerAt(EncodeDateTime(2024, 1, 1)));
    client.TargetHost = "127.0.0.1";
    client.Timeout = kAnswerTimeoutMs;
    if (!client.GetSNTP()) return "no answer from the loopback server in the namespace";
    return {};
  });
  if (!r.permitted) GTEST_SKIP() << r.message;
  EXPECT_TRUE(r.passed) << r.message;
}

}  // namespace
