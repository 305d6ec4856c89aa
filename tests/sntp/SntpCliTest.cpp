// The command-line client: its command line, its output in both forms, its
// exit statuses and --set, run in-process against chronyd and the scripted
// server with the fake clock; then the real executable for what only it shows
// (exit statuses of the process, no Qt linked). The executable is never given
// --set: only the in-process runs, behind the fake clock, may ask to set it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SntpCli.h"
#include "net/Nts.h"
#include "support/Chronyd.h"
#include "support/FakeClock.h"
#include "support/FakeSntpServer.h"
#include "support/Helpers.h"
#include "support/NtsServer.h"
#include "support/Ntpsec.h"
#include "support/TestPki.h"

// Declared so that posix_spawn hands the test process's own environment to the executable,
// including any SSL_CERT_FILE that a test has set before spawning it.
extern char** environ;

namespace {

// The path given to sntpcli::Run. The refused-set case expects it to appear in the setcap hint of
// the "No right to set the clock" message.
const std::string kHelper = "/opt/tidewell/tidewell-settime";

// The result of one run. status stays -1 when the process never started or never ended properly;
// out and err collect standard output and standard error separately.
struct TRun {
  int status = -1;
  std::string out, err;
};

// Runs the client in-process, so FakeClock takes every set or slew request. Like a real main, argv
// starts with the program name, so sntpcli::Run sees only args after it. The two callbacks append
// each piece of output, so the text arrives exactly as the client wrote it.
TRun RunCli(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"tidewell-sntp"};
  for (const auto& a : args) argv.push_back(a.c_str());
  TRun r;
  r.status = sntpcli::Run(
      static_cast<int>(argv.size()), argv.data(), kHelper, [&](std::string_view t) { r.out += t; },
      [&](std::string_view t) { r.err += t; });
  return r;
}

// Runs the real executable; status -1 when it did not end within timeoutMs (it is killed).
TRun RunProgram(const std::vector<std::string>& args, int timeoutMs) {
  TRun r;
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the child from inheriting stray pipe ends: it holds only the duplicated fds 1
  // and 2, so EOF reaches the parent once the child and its output are gone. If pipe creation
  // fails, the run reports status -1 with no output.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return r;
  // TW_SNTP_PROGRAM is a full path and becomes argv[0]. posix_spawn uses that path as given, with
  // no PATH search.
  std::vector<std::string> all{TW_SNTP_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends. Otherwise read never returns 0 and every run would wait
  // out its whole deadline.
  close(outPipe[1]);
  close(errPipe[1]);
  // One deadline covers the whole run. Recomputing the time left on each pass bounds the total
  // wait, for example 10000 ms, however many polls it takes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  // Counts the streams not yet at EOF. A failed spawn starts it at zero, so the loop is skipped.
  int open = rc == 0 ? 2 : 0;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // A poll timeout, an error, or an expired deadline all end the loop with some streams still
    // open. That is the case treated as a hang below.
    if (left <= 0 || poll(fds, 2, static_cast<int>(left)) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is checked too, because a pipe closed with nothing left may report only that.
      // Entries set to -1 are ignored by poll and skipped here.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        // Both EOF (0) and a read error retire the stream. A negative fd makes poll drop it from
        // later passes.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  // With no child spawned there is nothing to kill or reap, so status stays -1.
  if (rc != 0) return r;
  int wstatus = 0;
  // A child still holding its output open at the deadline is killed, then reaped so it leaves no
  // zombie.
  if (open > 0) kill(pid, SIGKILL);
  waitpid(pid, &wstatus, 0);
  // Status is set only when both streams reached EOF and the child exited normally. A kill or a
  // death by signal leaves -1.
  if (open == 0 && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  return r;
}

// Splits on newlines. A trailing newline yields no empty last element, so "a\nb\n" gives two lines
// and "" gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Parses JSON lines with Python's json module and prints, per line, the
// sorted keys with their JSON types and the server name in ASCII escapes.
std::string ParsedByPython(const std::string& jsonLines) {
  // The input and the script are written into a temporary directory that TTempDir provides.
  TTempDir dir;
  const auto input = dir.path() / "lines.json";
  // The temporary stream is flushed and closed at the end of this statement, before Python reads
  // the file.
  std::ofstream(input) << jsonLines;
  // Each value's Python type is mapped to a JSON type name, so int and float both read as number.
  // Any other type, such as a list, raises KeyError; its traceback then lands in the result and
  // fails the comparison.
  const std::string script =
      "import json,sys\n"
      "for l in open(sys.argv[1], encoding='utf-8'):\n"
      "  o = json.loads(l)\n"
      "  t = {bool:'bool', int:'number', float:'number', str:'string', type(None):'null'}\n"
      "  print(ascii(o['server']), ' '.join(k + ':' + t[type(v)] for k, v in sorted(o.items())))\n";
  const auto scriptFile = dir.path() / "parse.py";
  std::ofstream(scriptFile) << script;
  // 2>&1 brings Python's own errors into the captured text, so a parse failure shows up in the
  // failed expectation.
  const std::string command =
      std::string(TW_PYTHON3) + " " + scriptFile.string() + " " + input.string() + " 2>&1";
  std::string result;
  // If popen fails, the result stays empty and the caller's comparison fails.
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) result += buffer;
    pclose(p);
  }
  return result;
}

// Packs the first byte of an NTP header: leap in bits 7–6, version in bits 5–3, mode in bits 2–0.
// For example, Head(0, 4, 4) = 0x20 | 0x04 = 0x24, and Head(3, 4, 4) = 0xC0 | 0x24 = 0xE4.
constexpr std::uint8_t Head(int leap, int version, int mode) {
  return static_cast<std::uint8_t>(leap << 6 | version << 3 | mode);
}

// ---- the command line, without any traffic ----

TEST(SntpCommandLine, UsageErrorsExitTwoWithTheReasonAndTheUsage) {
  // Each case pairs the arguments with a piece of the reason that standard error must contain.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {"no server", {}, "no server given"},
      {"only options", {"--json", "--set"}, "no server given"},
      {"port zero", {"time.example:0"}, "port must be a number from 1 to 65535"},
      {"port above 65535", {"time.example:65536"}, "port must be a number from 1 to 65535"},
      {"port far too big", {"time.example:99999999999999999999"}, "from 1 to 65535"},
      {"port not a number", {"time.example:ntp1"}, "from 1 to 65535"},
      {"signed port", {"time.example:+123"}, "from 1 to 65535"},
      {"empty port", {"time.example:"}, "from 1 to 65535"},
      {"empty name", {""}, "empty server name"},
      {"empty name before a port", {":123"}, "empty server name"},
      {"time-out not a number", {"--timeout", "soon", "time.example"}, "--timeout takes"},
      {"time-out with a unit", {"--timeout=500ms", "time.example"}, "--timeout takes"},
      {"time-out zero", {"--timeout", "0", "time.example"}, "--timeout takes"},
      {"time-out negative", {"--timeout", "-5", "time.example"}, "--timeout takes"},
      {"time-out fractional", {"--timeout", "1.5", "time.example"}, "--timeout takes"},
      {"time-out too long", {"--timeout", "3600001", "time.example"}, "--timeout takes"},
      {"time-out without a value", {"time.example", "--timeout"}, "--timeout needs a value"},
      {"unknown option", {"--sett", "time.example"}, "unknown option \"--sett\""},
      {"unknown short option", {"-s", "time.example"}, "unknown option \"-s\""},
      {"IPv6 bracket not closed", {"[::1"}, "goes in brackets"},
      {"IPv6 junk after the bracket", {"[::1]123"}, "goes in brackets"},
      {"IPv6 bracket with an empty port", {"[::1]:"}, "from 1 to 65535"},
      {"IPv6 bracket with a bad port", {"[::1]:70000"}, "from 1 to 65535"},
      {"not an address in brackets", {"[time.example]:123"}, "not an IPv6 address in brackets"},
      {"empty brackets", {"[]"}, "not an IPv6 address in brackets"},
      {"IPv6 with a port but no brackets", {"2001:db8::1:123x"}, "goes in brackets"},
      {"a bad server after a good one", {"time.example", "bad:port"}, "from 1 to 65535"},
  };
  // Every usage error must exit with kExitUsage and leave standard output empty. Standard error
  // must start with the program prefix and carry both the reason and the whole usage text.
  // rfind(prefix, 0) == 0 reads "starts with".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRun r = RunCli(c.args);
    EXPECT_EQ(r.status, sntpcli::kExitUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("tidewell-sntp: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(sntpcli::UsageText()), std::string::npos) << r.err;
  }
}

// Without a port, 123 is taken. A bare IPv6 address with several colons is taken whole, so
// "2001:db8::1" keeps all of its text as the host.
TEST(SntpCommandLine, ServerArgumentsSplitIntoHostAndPort) {
  struct Case {
    const char* text;
    const char* host;
    std::uint16_t port;
    bool ipv6;
  };
  const Case cases[] = {
      {"time.example", "time.example", 123, false},
      {"time.example:10123", "time.example", 10123, false},
      {"192.0.2.1:1", "192.0.2.1", 1, false},
      {"192.0.2.1:65535", "192.0.2.1", 65535, false},
      {"[2001:db8::1]", "2001:db8::1", 123, true},
      {"[2001:db8::1]:4123", "2001:db8::1", 4123, true},
      {"[::ffff:192.0.2.1]:123", "::ffff:192.0.2.1", 123, true},
      {"2001:db8::1", "2001:db8::1", 123, true},  // bare: the whole text is the address
      {"::1", "::1", 123, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    // On failure the result is empty and error holds the reason. ASSERT stops the loop at the
    // first unparsable case.
    const auto arg = sntpcli::ParseServer(c.text, error);
    ASSERT_TRUE(arg) << error;
    EXPECT_EQ(arg->host, c.host);
    EXPECT_EQ(arg->port, c.port);
    EXPECT_EQ(arg->ipv6, c.ipv6);
  }
  // Options and servers mix; after "--" everything is a server name, by the
  // rule every server name keeps, so "--set" there is no option and no name.
  std::string error;
  const auto o = sntpcli::ParseArguments(
      {"a.example", "--timeout=250", "--json", "b.example:9", "--", "c.example"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->timeoutMs, 250);
  EXPECT_TRUE(o->json);
  EXPECT_FALSE(o->set);
  ASSERT_EQ(o->servers.size(), 3u);
  EXPECT_EQ(o->servers[2].host, "c.example");
  // After "--", both "--set" and "-" are refused as names with the same reason. The error string
  // is reused across both calls.
  for (const char* notAName : {"--set", "-"}) {
    EXPECT_FALSE(sntpcli::ParseArguments({"--", notAName}, error)) << notAName;
    EXPECT_NE(error.find("not a host name or address"), std::string::npos) << error;
  }
}

// Help is the one request that prints the usage text alone to standard output, exits zero, and
// writes nothing to standard error.
TEST(SntpCommandLine, HelpGoesToStandardOutputAndExitsZero) {
  for (const char* option : {"--help", "-h"}) {
    const TRun r = RunCli({option});
    EXPECT_EQ(r.status, sntpcli::kExitOk);
    EXPECT_EQ(r.out, sntpcli::UsageText());
    EXPECT_EQ(r.err, "");
  }
}

TEST(SntpOutput, JsonStringsAreEscaped) {
  struct Case {
    std::string bytes;
    std::string json;
  };
  const Case cases[] = {
      {"plain.example", "\"plain.example\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnew\rline", "\"tab\\there\\nnew\\rline\""},
      {std::string("nul\0bell\a\x1b[2J\x7f", 14), "\"nul\\u0000bell\\u0007\\u001b[2J\\u007f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x95\x90",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x95\x90\""},
      {"latin1 \xE9!", "\"latin1 \xEF\xBF\xBD!\""},                    // not UTF-8
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},            // a sequence cut short
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},  // an overlong '/'
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(sntpcli::JsonString(c.bytes), c.json);
  }
}

// The sign is always written and the value is rounded to six decimals. So 0.0001234 gives
// +0.000123, zero gives +0.000000, and 3599.9999996 rounds up into the next whole second,
// +3600.000000.
TEST(SntpOutput, SignedSecondsToTheMicrosecond) {
  EXPECT_EQ(sntpcli::SignedSeconds(0.0001234), "+0.000123");
  EXPECT_EQ(sntpcli::SignedSeconds(-1.25), "-1.250000");
  EXPECT_EQ(sntpcli::SignedSeconds(0), "+0.000000");
  EXPECT_EQ(sntpcli::SignedSeconds(3599.9999996), "+3600.000000");
}

// ---- queries against chronyd on loopback, in-process ----

class SntpAgainstChronyd : public ::testing::Test {
 protected:
  // One chronyd serves the whole suite. It is started only when installed, and the outcome is kept
  // so that each test's SetUp can report the start error.
  static void SetUpTestSuite() {
    server_ = std::make_unique<Chronyd>();
    if (!Chronyd::Program().empty()) started_ = server_->Start();
  }
  // Releases the shared server once the suite's last test has run.
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (Chronyd::Program().empty()) GTEST_SKIP() << "chronyd is not installed (Debian: chrony)";
    ASSERT_TRUE(started_) << server_->Error();
    FakeClock().Reset();  // follows the machine's time, records settings
  }
  // Resetting after each test keeps fields such as AllowSet, Fixed and Slews from reaching later
  // tests.
  void TearDown() override { FakeClock().Reset(); }

  static std::string Chrony() { return "127.0.0.1:" + server_->PortText(); }

  // Static inline members let every test of the suite share the one server.
  static inline std::unique_ptr<Chronyd> server_;
  static inline bool started_ = false;
};

// The same chronyd is asked twice: once by IPv4 literal and once by the name localhost. Each line
// starts with the argument as given, then the address and port actually asked.
TEST_F(SntpAgainstChronyd, OneLinePerServerInPlainText) {
  const TRun r = RunCli({"--timeout", "3000", Chrony(), "localhost:" + server_->PortText()});
  EXPECT_EQ(r.status, sntpcli::kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  const std::string where = " (127.0.0.1:" + server_->PortText() + "): ";
  const std::string prefixes[] = {"127.0.0.1" + where, "localhost" + where};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string& prefix = prefixes[i];
    const std::string& line = lines[i];
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    char offset[32], delay[32], refid[32];
    // %n stores how many characters the format consumed. It is not counted in sscanf's return of
    // 4, and the check below uses it to prove nothing follows the refid.
    int stratum = 0, end = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(),
                          "offset %31s s, delay %31s s, stratum %d, leap none, refid %31s%n",
                          offset, delay, &stratum, refid, &end),
              4)
        << line;
    EXPECT_EQ(static_cast<std::size_t>(end), line.size() - prefix.size()) << line;
    // The offset always carries a sign, even when it is zero or positive.
    EXPECT_TRUE(offset[0] == '+' || offset[0] == '-') << line;
    // Sane values, whatever the load: chronyd serves the machine's own clock.
    EXPECT_LT(std::fabs(std::atof(offset)), 1.0) << line;
    EXPECT_LT(std::fabs(std::atof(delay)), 1.0) << line;
    // Nine characters holds only because the check above keeps the offset's magnitude under one
    // second. For example, "+0.000123" has nine.
    EXPECT_EQ(std::string(offset).size(), 9u) << "sign, 0, point and six digits: " << line;
    EXPECT_EQ(stratum, 8);
    // A dot in the refid is what marks it as an IPv4 address rather than a four-letter code.
    EXPECT_NE(std::string(refid).find('.'), std::string::npos) << "an address: " << line;
  }
  // Without --set, a query never asks the clock for anything.
  EXPECT_TRUE(FakeClock().SetRequests.empty());
}

TEST_F(SntpAgainstChronyd, JsonObjectsParseWithTheirFieldsAndFailuresInOrder) {
  FakeSntpServer silent{"127.0.0.2"};
  ASSERT_TRUE(silent.Ok());
  // (Names with quotes or control characters are no server names: JsonString's
  // own table covers the escaping.)
  const std::string oddName = "no-such-host.invalid";
  const TRun r =
      RunCli({"--json", "--timeout", "1500", Chrony(), "127.0.0.2:" + silent.PortText(), oddName});
  // One answering server does not save the run: any failed server makes the status kExitFailed.
  EXPECT_EQ(r.status, sntpcli::kExitFailed);
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // Python's sorted keys show the three shapes. A success has offset, delay, stratum, leap and
  // refid. A failure has error in their place. An unresolved name also has address null, since no
  // address was ever found.
  EXPECT_EQ(ParsedByPython(r.out),
            "'127.0.0.1' address:string delay:number leap:number nts:bool offset:number "
            "port:number refid:string server:string stratum:number\n"
            "'127.0.0.2' address:string error:string nts:bool port:number server:string\n"
            "'no-such-host.invalid' address:null error:string nts:bool port:number "
            "server:string\n");
  // The text is matched to check field order as well: stratum comes straight before leap.
  EXPECT_NE(lines[0].find(",\"stratum\":8,\"leap\":0,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"nts\":false"), std::string::npos);
  EXPECT_NE(lines[1].find("\"error\":\"The server did not answer"), std::string::npos) << lines[1];
  // Each failure also has its reason on standard error, one line each.
  const auto errors = Lines(r.err);
  // Only the two failures write to standard error; the successful server adds nothing there.
  ASSERT_EQ(errors.size(), 2u) << r.err;
  EXPECT_NE(errors[0].find("The server did not answer"), std::string::npos);
  EXPECT_NE(errors[1].find("The server's name cannot be resolved"), std::string::npos);
}

TEST_F(SntpAgainstChronyd, SetTakesTheFirstSoundServerAndSaysWhatItDid) {
  FakeSntpServer silent{"127.0.0.2"};
  ASSERT_TRUE(silent.Ok());
  const std::string nobody = "127.0.0.2:" + silent.PortText();
  // The expected refusal text ends with the helper path and a newline, built from kHelper.
  const std::string kNoRight =
      "clock not set: No right to set the clock. Grant it once with: sudo setcap "
      "cap_sys_time+ep " +
      kHelper + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> servers;
    double clockLagSeconds;  // how far the fake clock is behind the server
    bool allowSet;
    int status;
    std::size_t setRequests;
    const char* out;
    const char* err;
  };
  // 3000 s behind is set and 7200 s either way is refused, so the limit on a set lies between
  // those two offsets. "refused" still makes one request, which the fake clock turns down. "first
  // sound one" sets once, from the first chronyd, and exits 1 because the silent server failed.
  const Case cases[] = {
      {"within the limit", {Chrony()}, 0, true, 0, 1, "Clock set from 127.0.0.1 by ", ""},
      {"50 minutes behind", {Chrony()}, 3000, true, 0, 1, "Clock set from 127.0.0.1 by +", ""},
      {"two hours behind", {Chrony()}, 7200, true, 1, 0, "offset +7", "ahead of this computer's"},
      {"two hours ahead", {Chrony()}, -7200, true, 1, 0, "offset -7", "behind this computer's"},
      {"refused", {Chrony()}, 0, false, 1, 1, "offset ", kNoRight.c_str()},
      {"first sound one", {nobody, Chrony(), Chrony()}, 0, true, 1, 1, "Clock set", "not answer"},
      {"no sound server", {nobody}, 0, true, 1, 0, "", "clock not set: no server answered soundly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock().Reset();
    FakeClock().AllowSet = c.allowSet;
    if (c.clockLagSeconds != 0) {
      // TDateTime counts days, so the lag in seconds is divided by 86400. For example, 3000 s is
      // about 0.0347 days, which leaves the fake clock 50 minutes behind the server and gives an
      // offset of about +3000.
      FakeClock().Fixed =
          DateTimeToSystemTime(FakeSntpServer::MachineUtc() - c.clockLagSeconds / 86400.0);
    }
    std::vector<std::string> args{"--set", "--timeout", "1500"};
    args.insert(args.end(), c.servers.begin(), c.servers.end());
    const TRun r = RunCli(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(FakeClock().SetRequests.size(), c.setRequests);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // A successful set leaves standard error empty.
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
  // The time set is the server's, and chronyd serves the machine's own clock.
  FakeClock().Reset();
  ASSERT_EQ(RunCli({"--set", "--json", Chrony()}).status, 0);
  ASSERT_EQ(FakeClock().SetRequests.size(), 1u);
  // The recorded request is converted back to days. Multiplying the difference by 86400 gives
  // seconds, which must stay under one.
  const TDateTime set = SystemTimeToDateTime(FakeClock().SetRequests[0]);
  EXPECT_LT(std::fabs(set - FakeSntpServer::MachineUtc()) * 86400.0, 1.0);
}

// chronyd serves this machine's clock: the offset is tiny, so a clock that can
// slew slews it, and the output says so.
TEST_F(SntpAgainstChronyd, ASmallOffsetIsSlewedAndSaidSo) {
  FakeClock().Reset();
  // Asks the fake clock to slew. Each of the two runs below should then make one slew request and
  // no set request.
  FakeClock().Slews = true;
  const TRun text = RunCli({"--set", Chrony()});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("Clock slewed from 127.0.0.1 by "), std::string::npos) << text.out;
  const TRun json = RunCli({"--set", "--json", Chrony()});
  EXPECT_EQ(json.status, 0) << json.err;
  // In JSON, the slew shows as "set" and "slewed" both true, closing the object.
  EXPECT_NE(json.out.find(",\"set\":true,\"slewed\":true}"), std::string::npos) << json.out;
  EXPECT_EQ(FakeClock().SlewRequests.size(), 2u);
  EXPECT_TRUE(FakeClock().SetRequests.empty());
  FakeClock().Reset();
}

TEST_F(SntpAgainstChronyd, SetIsReportedInJson) {
  // Refusing the set makes the run fail even though both servers answer.
  FakeClock().AllowSet = false;
  const TRun r = RunCli({"--set", "--json", Chrony(), Chrony()});
  EXPECT_EQ(r.status, sntpcli::kExitFailed);
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_NE(lines[0].find(",\"set\":false,\"set_error\":\"No right to set the clock."),
            std::string::npos)
      << lines[0];
  // Only the first sound server's object carries "set". A refused set is not retried with the
  // second server.
  EXPECT_EQ(lines[1].find("\"set\""), std::string::npos) << lines[1];  // tried once only
  EXPECT_NE(r.err.find("clock not set"), std::string::npos);
}

// ---- the scripted server: replies the checks refuse ----

TEST(SntpReplyChecks, EachRefusedReplyFailsWithItsReason) {
  FakeClock().Reset();
  // s and f are the seconds and fraction words of the current time in NTP form. The packet lambda
  // puts them in as both the receive and the transmit timestamp.
  std::uint32_t s, f;
  FakeSntpServer::NtpWords(FakeSntpServer::MachineUtc(), s, f);
  const auto packet = [&](std::uint8_t first, std::uint8_t stratum) {
    return FakeSntpServer::Packet(first, stratum, s, f, s, f);
  };
  // A kiss-o'-death is stratum 0 with a four-letter code in the reference ID field at bytes 12 to
  // 15. Here that code is "RATE".
  std::string kiss = packet(Head(0, 4, 4), 0);
  kiss.replace(12, 4, "RATE");
  using Step = FakeSntpServer::Step;
  struct Case {
    const char* name;
    Step step;
    const char* reason;
  };
  const Case cases[] = {
      // The port actually asked, not always 123.
      {"silence", Step::Silence(), "The server did not answer (UDP port PORT may be blocked)."},
      {"short", Step::Answer(packet(Head(0, 4, 4), 2).substr(0, 47)),
       "The server's answer failed a check: it is too short."},
      {"client mode", Step::Answer(packet(Head(0, 4, 3), 2)),
       "The server's answer failed a check: it is not a server's reply."},
      {"version 0", Step::Answer(packet(Head(0, 0, 4), 2)),
       "The server's answer failed a check: its version is unknown."},
      {"not this request's answer", Step::Verbatim(packet(Head(0, 4, 4), 2)),
       "The server's answer failed a check: it does not answer this request."},
      {"kiss-o'-death", Step::Answer(kiss),
       "The server asked us to slow down or stop (code RATE)."},
      {"leap alarm", Step::Answer(packet(Head(3, 4, 4), 2)),
       "The server is not synchronized itself."},
      {"stratum 16", Step::Answer(packet(Head(0, 4, 4), 16)),
       "The server is not synchronized itself."},
      {"no receive time", Step::Answer(FakeSntpServer::Packet(Head(0, 4, 4), 2, 0, 0, s, f)),
       "The server's answer failed a check: its timestamps are empty."},
      {"no transmit time", Step::Answer(FakeSntpServer::Packet(Head(0, 4, 4), 2, s, f, 0, 0)),
       "The server's answer failed a check: its timestamps are empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSntpServer server{"127.0.0.1"};
    ASSERT_TRUE(server.Ok());
    // Queues the case's single step for the one request the client makes.
    server.Then(c.step);
    // A refused reply is dropped and the wait runs to its end: a short one.
    const TRun r =
        RunCli({"--set", "--json", "--timeout", "500", "127.0.0.1:" + server.PortText()});
    std::string reason = c.reason;
    // The expected reason names the port actually asked, so the token PORT is replaced with this
    // server's port before matching.
    if (const auto at = reason.find("PORT"); at != std::string::npos) {
      reason.replace(at, 4, server.PortText());
    }
    EXPECT_EQ(r.status, sntpcli::kExitFailed);
    EXPECT_NE(r.out.find("\"error\":\"" + reason), std::string::npos) << r.out;
    // The address asked is named even though the exchange failed.
    EXPECT_NE(r.out.find("\"address\":\"127.0.0.1\""), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    // Each case has only this one server, so --set always ends with no sound server, and the clock
    // is never asked.
    EXPECT_NE(r.err.find("clock not set: no server answered soundly"), std::string::npos);
    EXPECT_TRUE(FakeClock().SetRequests.empty());
  }
}

// The real executable asks chronyd over IPv6 below; here the JSON names the
// address.
TEST(SntpReplyChecks, IPv6ServerAnswersWithItsAddress) {
  FakeClock().Reset();
  FakeSntpServer server{"::1"};
  ASSERT_TRUE(server.Ok());
  // The default step answers every request with the machine's current time.
  server.SetDefault(
      FakeSntpServer::Step::Answer(FakeSntpServer::AnswerAt(FakeSntpServer::MachineUtc())));
  const TRun r = RunCli({"--json", "[::1]:" + server.PortText()});
  EXPECT_EQ(r.status, sntpcli::kExitOk) << r.err;
  // The object starts with server, address, port and offset in that order. The server is written
  // without its brackets.
  EXPECT_EQ(r.out.rfind("{\"server\":\"::1\",\"address\":\"::1\",\"port\":" + server.PortText() +
                            ",\"offset\":",
                        0),
            0u)
      << r.out;
}

// Authenticated time against chronyd serving NTS with a test authority: the
// key exchange names the time server's port, so a plain query cannot pass.
TEST(SntpNts, AuthenticatedQueryAnswersSetsTheClockAndNeverFallsBackToPlain) {
  if (Chronyd::Program().empty()) GTEST_SKIP() << "chronyd is not installed (Debian: chrony)";
  TNtsServer server;
  std::string why;
  ASSERT_TRUE(server.Start(why)) << why;
  // Makes TLS trust the test authority's certificate for the key exchange. The variable also
  // reaches the executable spawned below, through environ.
  TScopedEnv trust("SSL_CERT_FILE", server.AuthorityFile());
  // Starts with no stored NTS sessions, so the first query makes a fresh key exchange.
  NtsSessions().Clear();
  FakeClock().Reset();
  const std::string target = server.Target("localhost");

  const TRun json = RunCli({"--nts", "--json", "--timeout", "3000", target});
  EXPECT_EQ(json.status, sntpcli::kExitOk) << json.err;
  EXPECT_NE(json.out.find("\"nts\":true"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(",\"stratum\":8,\"leap\":0,"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"address\":\"127.0.0.1\""), std::string::npos) << json.out;

  const TRun set = RunCli({"--nts", "--set", "--timeout", "3000", target});
  EXPECT_EQ(set.status, sntpcli::kExitOk) << set.err;
  // The line names the time server the answer came from, with its port.
  EXPECT_EQ(set.out.rfind("localhost (127.0.0.1:" + server.Server().PortText() + "): offset ", 0),
            0u)
      << set.out;
  // ", NTS" closes the result line. The set line follows and names the server as it was given.
  EXPECT_NE(set.out.find(", NTS\nClock set from localhost by "), std::string::npos) << set.out;
  ASSERT_EQ(FakeClock().SetRequests.size(), 1u);
  const TDateTime setTo = SystemTimeToDateTime(FakeClock().SetRequests[0]);
  EXPECT_LT(std::fabs(setTo - FakeSntpServer::MachineUtc()) * 86400.0, 1.0);

  // The time server's own port takes no key exchange: no authenticated time, no plain one.
  const TRun plain =
      RunCli({"--nts", "--json", "--timeout", "1500", "localhost:" + server.Server().PortText()});
  EXPECT_EQ(plain.status, sntpcli::kExitFailed);
  EXPECT_NE(plain.out.find("\"nts\":true,\"error\":"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("\"offset\""), std::string::npos) << plain.out;
  EXPECT_NE(plain.err.find("localhost"), std::string::npos) << plain.err;

  // The executable loads OpenSSL only when --nts first needs it.
  const TRun program = RunProgram({"--nts", "--json", "--timeout", "3000", target}, 10000);
  EXPECT_EQ(program.status, sntpcli::kExitOk) << program.err;
  EXPECT_NE(program.out.find("\"nts\":true"), std::string::npos) << program.out;
  // Clears the state this test left behind, for the tests that follow.
  NtsSessions().Clear();
  FakeClock().Reset();
}

// Against ntpsec's ntpd serving NTS (a server this program's authors did not
// write), which follows a chronyd of the test's own. ntpd serves on the
// standard ports, so everything runs in a private network namespace, where
// the two get addresses of their own on the loopback device. ntpd starts once
// and needs some seconds to call itself synchronized; then the executable and
// the in-process client both get authentic time from it.
TEST(SntpNtpsec, TheExecutableAndTheClientGetAuthenticTime) {
  if (TNtpsec::Program().empty()) GTEST_SKIP() << "ntpsec not unpacked (scripts/deps.sh test)";
  if (Chronyd::Program().empty()) GTEST_SKIP() << "chronyd is not installed (Debian: chrony)";
  // Adding addresses to the loopback device in a namespace needs root here.
  if (geteuid() != 0) GTEST_SKIP() << "namespaces need root here";
  TTempDir dir;
  const std::string d = dir.path().string();
  TTestCert authority, cert;
  ASSERT_TRUE(MakeTestAuthority(d, "authority", "Tidewell Test Authority", authority) &&
              MakeTestServerCert(authority, d, "server", {"localhost"}, -1, 30, cert));
  // Codes 200 to 203 mark setup failures. Test failures are the bits 1 and 2, so both failing
  // gives 3, and none of these values overlap.
  enum : int { kNoAddresses = 200, kNoUpstream, kNoNtpd, kNotSynchronized };
  constexpr int kClientFailed = 1, kProgramFailed = 2;
  // The lambda's return value becomes got. The last argument, 110000 ms, is the whole budget; a
  // hang is reported as -1, as the failure message says.
  const int got = RunInPrivateNetwork(
      {true, false, false},
      [&] {
        // ntpd takes no server on 127.0.0.0/8 other than itself.
        if (std::system("ip addr add 10.77.0.1/32 dev lo && ip addr add 10.77.0.2/32 dev lo") !=
            0) {
          return static_cast<int>(kNoAddresses);
        }
        Chronyd upstream;
        upstream.BindOnly("10.77.0.2");
        upstream.UsePort(123);
        if (!upstream.Start()) {
          std::fprintf(stderr, "%s\n", upstream.Error().c_str());
          return static_cast<int>(kNoUpstream);
        }
        TNtpsec ntpd;
        if (!ntpd.Start(d, "10.77.0.2", "10.77.0.1", cert.certFile, cert.keyFile)) {
          std::fprintf(stderr, "%s\n", ntpd.Error().c_str());
          return static_cast<int>(kNoNtpd);
        }
        // Waits up to 90 s of the 110 s budget for ntpd to report itself synchronized.
        if (!ntpd.WaitSynchronized(90000)) {
          std::fprintf(stderr, "%s\n", ntpd.Error().c_str());
          return static_cast<int>(kNotSynchronized);
        }
        // Set only once the servers are running, so the in-process client and the spawned
        // executable both trust the test authority. The final 1 overwrites any earlier value.
        setenv("SSL_CERT_FILE", authority.certFile.c_str(), 1);
        int failed = 0;
        // The in-process client uses a session store of its own, so it starts without stored
        // sessions.
        TNtsSessionStore store;
        TNtsClient client;
        client.Store = &store;
        client.TargetHost = "localhost";
        client.Timeout = 3000;
        const TNtsFailure f = client.GetNTP();
        // An answer that is more than 0.5 s off counts as a failure even when no error was
        // reported.
        if (f != TNtsFailure::None || std::fabs(client.NTPOffset()) > 0.5) {
          std::fprintf(stderr, "client: failure %d, %s\n", static_cast<int>(f),
                       client.Detail().c_str());
          failed |= kClientFailed;
        }
        const TRun program = RunProgram({"--nts", "--json", "--timeout", "3000", "localhost"}, 10000);
        if (program.status != sntpcli::kExitOk ||
            program.out.find("\"nts\":true") == std::string::npos ||
            program.out.find("\"offset\"") == std::string::npos) {
          std::fprintf(stderr, "tidewell-sntp: %d %s %s\n", program.status, program.out.c_str(),
                       program.err.c_str());
          failed |= kProgramFailed;
        }
        // ntpd's log is printed only when something failed, to help find the cause.
        if (failed) std::fprintf(stderr, "%s\n", ntpd.Log().c_str());
        return failed;
      },
      110000);
  // kNoPrivateNetwork means no namespace could be made, so the test is skipped rather than failed.
  if (got == kNoPrivateNetwork) GTEST_SKIP() << "no namespaces here";
  EXPECT_EQ(got, 0) << "1: the client, 2: the executable got no authentic time; 200 no "
                       "addresses, 201 no upstream, 202 no ntpd, 203 not synchronized, -1 hung";
}

// ---- the real executable ----

TEST(SntpProgram, ExitStatusesOfTheProcess) {
  FakeSntpServer silent{"127.0.0.1"};
  ASSERT_TRUE(silent.Ok());
  // The chronyd cases are added only when chronyd is installed. The help, usage and no-answer
  // cases run everywhere.
  std::unique_ptr<Chronyd> chronyd;
  if (!Chronyd::Program().empty()) {
    chronyd = std::make_unique<Chronyd>();
    ASSERT_TRUE(chronyd->Start()) << chronyd->Error();
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    const char* err;
  };
  // 0, 2 and 1 are the process's exit statuses for help, a usage error and a failed query.
  std::vector<Case> cases = {
      {"help", {"--help"}, 0, "Usage: tidewell-sntp", ""},
      {"usage error", {"time.example:0"}, 2, "", "Usage: tidewell-sntp"},
      {"no answer",
       {"--timeout", "200", "127.0.0.1:" + silent.PortText()},
       1,
       "",
       "The server did not answer"},
  };
  if (chronyd) {
    cases.push_back(
        {"answer", {"--json", "127.0.0.1:" + chronyd->PortText()}, 0, "\"stratum\":8", ""});
    cases.push_back({"answer over IPv6",
                     {"[::1]:" + chronyd->PortText()},
                     0,
                     "::1 ([::1]:" + chronyd->PortText() + "): offset",
                     ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRun r = RunProgram(c.args, 10000);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // find("") always matches, so an empty expected output needs this explicit check that nothing
    // was printed. The same holds for the error text below.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
    if (*c.err == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
}

// No Qt at all; TLS, the packet cipher and D-Bus are loaded only by the
// queries that need them (--nts, --set), so a plain query maps none of them.
TEST(SntpProgram, LinksNoQtAndNeitherTlsNorDBus) {
  // readelf -d prints the dynamic section, whose NEEDED entries name the libraries the executable
  // links.
  const std::string command = std::string("readelf -d '") + TW_SNTP_PROGRAM + "' 2>&1";
  std::string dynamic;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) dynamic += buffer;
    pclose(p);
  }
  // When readelf is missing, the shell's "not found" text comes through 2>&1, and the test is
  // skipped.
  if (dynamic.find("readelf: not found") != std::string::npos) GTEST_SKIP() << "no readelf";
  // Requiring a NEEDED entry keeps an empty or unexpected output from passing the checks below
  // without testing anything.
  ASSERT_NE(dynamic.find("NEEDED"), std::string::npos) << dynamic;
  // Matched as substrings, so "libQt" catches every library whose name contains it.
  for (const char* library : {"libQt", "libssl", "libcrypto", "libnettle", "libsystemd"}) {
    EXPECT_EQ(dynamic.find(library), std::string::npos) << library << " in\n" << dynamic;
  }
}

}  // namespace
