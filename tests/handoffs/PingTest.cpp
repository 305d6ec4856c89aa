// The ping client: real ICMP on loopback, silence and unknown names inside a
// private network namespace, and the ping program reached through the seam.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Ping.h"
#include "support/Helpers.h"

namespace {

class PingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TPINGSend::SetPingProgram("");
    TPINGSend::SetUseSockets(true);
  }
};

const char* WayName(TPingWay way) {
  switch (way) {
    case TPingWay::None:
      return "none";
    case TPingWay::Dgram:
      return "ping socket";
    case TPingWay::Raw:
      return "raw socket";
    case TPingWay::Program:
      return "ping program";
  }
  return "?";
}

TEST_F(PingTest, LoopbackAnswers) {
  TPINGSend ping;
  EXPECT_EQ(ping.Timeout, 5000);
  EXPECT_EQ(ping.PacketSize, 32);
  for (const char* host : {"127.0.0.1", "localhost", "::1"}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(ping.Ping(host)) << "sent by " << WayName(ping.Way);
  }
}

// Each row runs in a namespace of its own; the child reports the result and
// the way the request went as one number.
TEST_F(PingTest, PrivateNetworkCases) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces and raw sockets need root here";
  struct Row {
    const char* name;
    TPrivateNetwork net;
    bool sockets;
    const char* host;
    int timeoutMs;
    bool answered;
    TPingWay way;
  };
  // In a fresh namespace ping sockets are closed to every group until opened.
  const Row rows[] = {
      {"ping socket, answer", {true, true, false}, true, "127.0.0.1", 5000, true, TPingWay::Dgram},
      {"ping socket, silence", {true, true, true}, true, "127.0.0.1", 300, false, TPingWay::Dgram},
      {"raw socket, answer", {true, false, false}, true, "127.0.0.1", 5000, true, TPingWay::Raw},
      // On loopback a raw socket also reads its own request, which must not count.
      {"raw socket, silence", {true, false, true}, true, "127.0.0.1", 300, false, TPingWay::Raw},
      {"loopback down", {false, false, false}, true, "127.0.0.1", 300, false, TPingWay::Raw},
      {"unknown name", {true, true, false}, true, "nohost.invalid", 300, false, TPingWay::None},
      {"program, answer", {true, false, false}, false, "127.0.0.1", 5000, true, TPingWay::Program},
      {"program, silence", {true, false, true}, false, "127.0.0.1", 1000, false, TPingWay::Program},
      {"IPv6 ping socket, answer", {true, true, false}, true, "::1", 5000, true, TPingWay::Dgram},
      {"IPv6 raw socket, answer", {true, false, false}, true, "::1", 5000, true, TPingWay::Raw},
      {"IPv6 raw socket, silence", {true, false, true}, true, "::1", 300, false, TPingWay::Raw},
      {"IPv6 program, answer", {true, false, false}, false, "::1", 5000, true, TPingWay::Program},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int got = RunInPrivateNetwork(row.net, [&row] {
      TPINGSend::SetUseSockets(row.sockets);
      TPINGSend ping;
      ping.Timeout = row.timeoutMs;
      const bool answered = ping.Ping(row.host);
      return static_cast<int>(ping.Way) * 2 + (answered ? 1 : 0);
    });
    if (got == kNoPrivateNetwork) GTEST_SKIP() << "no rights to make a network namespace";
    ASSERT_GE(got, 0) << "the child crashed or hung";
    EXPECT_EQ(got % 2 == 1, row.answered);
    EXPECT_STREQ(WayName(static_cast<TPingWay>(got / 2)), WayName(row.way));
  }
}

// Server names are outside input: whatever they hold reaches the ping program
// as one argument after "--", and no shell ever sees them.
TEST_F(PingTest, ProgramGetsTheNameAsOneArgumentAfterDoubleDash) {
  TTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string program = HandoffData("record-args.sh");
  TScopedEnv capture("HANDOFF_CAPTURE", dir.path().string());
  const std::filesystem::path oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());  // where an injected command would leave its file

  TPINGSend::SetPingProgram(program);
  TPINGSend::SetUseSockets(false);
  struct Row {
    std::string host;
    int timeoutMs;
    const char* exitStatus;
    bool answered;
    const char* seconds;
    const char* family = "-4";
  };
  const Row rows[] = {
      {"127.0.0.1", 5000, "0", true, "5"},
      {"::1", 5000, "0", true, "5", "-6"},
      {"x;touch pwned", 5000, "0", true, "5"},
      {"$(touch pwned)", 2500, "0", true, "3"},
      {"`touch pwned`", 5000, "0", true, "5"},
      {"-f", 100, "0", true, "1"},
      {"a\nb", 5000, "0", true, "5"},
      {"%u%n%s", 5000, "0", true, "5"},
      {"unreachable.example", 5000, "1", false, "5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    TScopedEnv exitStatus("HANDOFF_EXIT", row.exitStatus);
    TPINGSend ping;
    ping.Timeout = row.timeoutMs;
    EXPECT_EQ(ping.Ping(row.host), row.answered);
    EXPECT_EQ(ping.Way, TPingWay::Program);
    const std::vector<std::string> expected = {program,     "-n", row.family, "-c", "1",     "-W",
                                               row.seconds, "-s", "32",       "--", row.host};
    EXPECT_EQ(ReadRecords(dir.path() / "argv"), expected);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
  std::filesystem::current_path(oldCwd);
}

TEST_F(PingTest, MissingProgramIsNoAnswer) {
  TPINGSend::SetPingProgram("/nonexistent/tidewell/ping");
  TPINGSend::SetUseSockets(false);
  TPINGSend ping;
  EXPECT_FALSE(ping.Ping("127.0.0.1"));
}

}  // namespace
