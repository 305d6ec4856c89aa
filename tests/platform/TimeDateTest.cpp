// Setting the clock through the system's time-and-date service (a stand-in on
// a private bus) as the last of the real clock's ways, with each refusal's
// cause; reading whether a system time service keeps the clock in step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/Cancel.h"
#include "platform/RealClock.h"
#include "platform/TimeDate.h"
#include "support/Helpers.h"
#include "support/MuteBus.h"
#include "support/TimeDateBus.h"

namespace {

namespace fs = std::filesystem;

#define REQUIRE_DBUS_DAEMON() \
  if (!TTimeDateBus::DaemonInstalled()) GTEST_SKIP() << "dbus-daemon is not installed"

// 2026-12-17 08:00:00.250 UTC.
TSystemTime SomeTime() {
  TSystemTime st;
  st.wYear = 2026;
  st.wMonth = 12;
  st.wDay = 17;
  st.wHour = 8;
  st.wMilliseconds = 250;
  return st;
}
constexpr std::int64_t kSomeTimeUsec = 1797494400250000;

// A set-time helper stand-in that only exits with the given status.
std::string HelperExiting(const TTempDir& dir, int status) {
  const fs::path path = dir.path() / ("helper-" + std::to_string(status));
  std::ofstream(path) << "#!/bin/sh\nexit " << status << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

TEST(TimeDateClock, SetsThroughTheServiceOrCarriesTheCauseOfItsRefusal) {
  REQUIRE_DBUS_DAEMON();
  struct Row {
    const char* name;
    bool bus;  // false: no bus at all (the address names nothing)
    TTimeDateBus::Setup setup;
    bool interactive;
    TClockRefusal refusal;  // None: set
    bool asked;             // the service received the request
  };
  const Row rows[] = {
      {"authorized, background", true, {}, false, TClockRefusal::None, true},
      {"authorized, asked by the user", true, {}, true, TClockRefusal::None, true},
      {"the policy says no", true, {.auth = "no"}, true, TClockRefusal::NotAuthorized, true},
      {"the policy would prompt, background",
       true,
       {.auth = "prompt"},
       false,
       TClockRefusal::NotAuthorized,
       true},
      {"the policy prompts, asked by the user",
       true,
       {.auth = "prompt"},
       true,
       TClockRefusal::None,
       true},
      {"automatic synchronization on",
       true,
       {.ntp = true},
       true,
       TClockRefusal::AutomaticSync,
       true},
      {"no service on the bus", true, {.service = false}, true, TClockRefusal::NoRight, false},
      {"the service never answers", true, {.hang = true}, false, TClockRefusal::Other, true},
      {"no bus", false, {}, true, TClockRefusal::NoRight, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<TTimeDateBus> bus;
    if (row.bus) {
      bus = std::make_unique<TTimeDateBus>(row.setup);
      ASSERT_TRUE(bus->Ok()) << bus->Why();
    }
    TClockWithHelper clock("", kTimeService);
    clock.SetInteractive(row.interactive);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(clock.SetSystemTime(SomeTime()), row.refusal == TClockRefusal::None);
    EXPECT_EQ(clock.LastRefusal(), row.refusal);
    // A service that never answers is given up at the request's own time-out,
    // well before the D-Bus default of 25 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(TClockWithHelper::kServiceQuietMs + 10000));
    if (!bus) continue;
    const auto calls = bus->Calls();
    ASSERT_EQ(calls.size(), row.asked ? 1u : 0u);
    if (!row.asked) continue;
    EXPECT_EQ(calls[0].usec, kSomeTimeUsec);
    EXPECT_FALSE(calls[0].relative);
    EXPECT_EQ(calls[0].interactive, row.interactive);
    EXPECT_EQ(calls[0].allowInteractive, row.interactive);
  }
}

// A set-time helper stand-in that writes its arguments to dir/record and exits with status.
std::string HelperRecording(const TTempDir& dir, int status) {
  const fs::path path = dir.path() / ("recording-" + std::to_string(status));
  std::ofstream(path) << "#!/bin/sh\necho \"$@\" > '" << (dir.path() / "record").string()
                      << "'\nexit " << status << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

std::string Recorded(const TTempDir& dir) {
  std::ifstream in(dir.path() / "record");
  std::string line;
  std::getline(in, line);
  return line;
}

// A correction by an offset goes the same ways: the helper slews a small one
// (its slew request) and steps a larger one; the service cannot slew, so it
// steps either, asked relative to its own clock with the offset, so that the
// time a prompt takes does not make the clock late.
TEST(TimeDateClock, ACorrectionIsSlewedByTheHelperAndSteppedByTheServiceAsARelativeSetTime) {
  REQUIRE_DBUS_DAEMON();
  TTempDir dir;
  struct Row {
    const char* name;
    std::int64_t offsetNs;
    int helperStatus;  // -1: no helper
    TClockCorrection result;
    const char* helperArgs;  // "" for a time to set
  };
  const Row rows[] = {
      {"0.2 s, no helper", 200000000, -1, TClockCorrection::Stepped, nullptr},
      {"-0.2 s, no helper", -200000000, -1, TClockCorrection::Stepped, nullptr},
      {"10 s, no helper", 10000000000, -1, TClockCorrection::Stepped, nullptr},
      {"0.2 s, the helper slews", 200000000, 0, TClockCorrection::Slewed, "--slew 0.200000000"},
      {"-0.2 s, the helper refuses", -200000000, 3, TClockCorrection::Stepped,
       "--slew -0.200000000"},
      {"10 s, the helper steps", 10000000000, 0, TClockCorrection::Stepped, ""},
      {"-10 s, the helper refuses", -10000000000, 5, TClockCorrection::Stepped, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir.path() / "record");
    TTimeDateBus bus({});
    ASSERT_TRUE(bus.Ok()) << bus.Why();
    TClockWithHelper clock(row.helperStatus < 0 ? "" : HelperRecording(dir, row.helperStatus),
                           kSetTimeHelper | kTimeService);
    EXPECT_EQ(clock.CorrectBy(row.offsetNs), row.result);
    EXPECT_EQ(clock.LastRefusal(), TClockRefusal::None);
    if (row.helperArgs && *row.helperArgs) {
      EXPECT_EQ(Recorded(dir), row.helperArgs);
    } else if (row.helperArgs) {
      // A time to set: the clock now plus the offset, as one argument.
      const std::string args = Recorded(dir);
      EXPECT_EQ(args.find(' '), std::string::npos) << args;
      const double seconds = std::stod(args);
      const double expected = static_cast<double>(time(nullptr)) + row.offsetNs / 1e9;
      EXPECT_NEAR(seconds, expected, 5.0) << args;
    }
    const auto calls = bus.Calls();
    const bool serviceAsked = row.helperStatus != 0;
    ASSERT_EQ(calls.size(), serviceAsked ? 1u : 0u);
    if (!serviceAsked) continue;
    EXPECT_TRUE(calls[0].relative);
    EXPECT_EQ(calls[0].usec, row.offsetNs / 1000);
    EXPECT_FALSE(calls[0].interactive);
  }
}

// Whether this process holds CAP_SYS_TIME in its effective set (not known: as if it did).
bool HoldsClockRight() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> 25) & 1;
  }
  return true;
}

// The own right's slew and step, refused without CAP_SYS_TIME (the suites run
// under setpriv without it), hand the request to the helper. With the right
// this would move the machine's clock, so then it does not run.
TEST(TimeDateClock, WithoutTheRightTheOwnSlewAndStepAreRefused) {
  if (HoldsClockRight()) GTEST_SKIP() << "holds CAP_SYS_TIME: would move the machine's clock";
  TTempDir dir;
  const std::string helper = HelperRecording(dir, 3);  // another owner's helper
  TClockWithHelper clock(helper, kOwnRight | kSetTimeHelper);
  EXPECT_EQ(clock.CorrectBy(200000000), TClockCorrection::Refused);
  EXPECT_EQ(clock.LastRefusal(), TClockRefusal::NoRight);
  EXPECT_EQ(Recorded(dir), "--slew 0.200000000");
  EXPECT_EQ(clock.CorrectBy(-10000000000), TClockCorrection::Refused);
  EXPECT_EQ(clock.LastRefusal(), TClockRefusal::NoRight);
  EXPECT_EQ(Recorded(dir).find("--slew"), std::string::npos);
  EXPECT_EQ(RealSystemClock().CorrectBy(-200000000), TClockCorrection::Refused);
  EXPECT_EQ(RealSystemClock().LastRefusal(), TClockRefusal::NoRight);
  EXPECT_EQ(SlewRealClock(1000), EPERM);
}

TEST(TimeDateClock, TheServiceIsAskedOnlyWhenTheHelperDidNotSetTheClock) {
  REQUIRE_DBUS_DAEMON();
  TTempDir dir;
  struct Row {
    const char* name;
    std::string helper;
    bool serviceAsked;
  };
  const Row rows[] = {
      {"the helper sets it", HelperExiting(dir, 0), false},
      {"the helper is not the caller's", HelperExiting(dir, 3), true},
      {"the helper holds no right", HelperExiting(dir, 5), true},
      {"no helper", (dir.path() / "missing").string(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TTimeDateBus bus({});
    ASSERT_TRUE(bus.Ok()) << bus.Why();
    TClockWithHelper clock(row.helper, kSetTimeHelper | kTimeService);
    EXPECT_TRUE(clock.SetSystemTime(SomeTime()));
    EXPECT_EQ(clock.LastRefusal(), TClockRefusal::None);
    EXPECT_EQ(bus.Calls().size(), row.serviceAsked ? 1u : 0u);
  }
}

// libsystemd is loaded at the first call: where it cannot be loaded the
// service counts as absent, as without a bus, and nothing is sent.
TEST(TimeDateClock, WithoutLibsystemdTheServiceCountsAsAbsent) {
  REQUIRE_DBUS_DAEMON();
  TTimeDateBus bus({.ntp = true});
  ASSERT_TRUE(bus.Ok()) << bus.Why();
  struct TRestore {
    ~TRestore() { TimeDateSetLibraryName(""); }
  } restore;
  TimeDateSetLibraryName("libtidewell-no-such-systemd.so.0");
  TClockWithHelper clock("", kTimeService);
  EXPECT_FALSE(clock.SetSystemTime(SomeTime()));
  EXPECT_EQ(clock.LastRefusal(), TClockRefusal::NoRight);
  EXPECT_FALSE(TimeDateReadNtp(2000).has_value());
  EXPECT_TRUE(bus.Calls().empty());

  TimeDateSetLibraryName("");
  const auto read = TimeDateReadNtp(2000);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->ntp);
}

TEST(TimeDateService, NtpAndSynchronizedComeFromTheService) {
  REQUIRE_DBUS_DAEMON();
  TTempDir noProcesses;
  struct Row {
    bool ntp, synced;
    bool active, synchronized;
  };
  const Row rows[] = {
      {false, false, false, false},
      {false, true, false, false},
      {true, false, true, false},
      {true, true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "NTP " << row.ntp << ", NTPSynchronized " << row.synced);
    TTimeDateBus bus({.ntp = row.ntp, .synced = row.synced});
    ASSERT_TRUE(bus.Ok()) << bus.Why();
    const auto read = TimeDateReadNtp(2000);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->ntp, row.ntp);
    EXPECT_EQ(read->synchronized, row.synced);
    const TSystemTimeService service = FindSystemTimeService(2000, noProcesses.path().string());
    EXPECT_EQ(service.active, row.active);
    EXPECT_EQ(service.synchronized, row.synchronized);
  }
}

TEST(TimeDateService, WithoutTheServiceARunningTimeDaemonCounts) {
  TTempDir proc;
  auto process = [&](const std::string& pid, const std::string& comm) {
    fs::create_directories(proc.path() / pid);
    std::ofstream(proc.path() / pid / "comm") << comm << "\n";
  };
  process("1", "systemd");
  process("self", "chronyd");  // not a process number
  process("40", "ntpdate");
  process("41", "chronyc");
  // No bus: the address of the test environment names nothing.
  EXPECT_FALSE(TimeDateReadNtp(2000).has_value());
  EXPECT_FALSE(TimeDaemonRunning(proc.path().string()));
  EXPECT_FALSE(FindSystemTimeService(2000, proc.path().string()).active);
  for (const char* daemon : {"chronyd", "ntpd", "systemd-timesyn"}) {
    SCOPED_TRACE(daemon);
    process("77", daemon);
    EXPECT_TRUE(TimeDaemonRunning(proc.path().string()));
    EXPECT_TRUE(FindSystemTimeService(2000, proc.path().string()).active);
  }
}

// A system bus that accepts the connection and never speaks: every call ends
// at its own time-out, connecting and authenticating included (sd-bus alone
// waits 90 s there, past this test's time-out), and at once when the calling
// thread's cancellation handle fires, as does the wait for the set-time helper.
TEST(TimeDateMuteBus, EveryCallEndsAtItsTimeOutOrWhenCancelled) {
  TMuteBus bus;
  ASSERT_TRUE(bus.Ok());
  EXPECT_FALSE(TimeDateReadNtp(200).has_value());
  EXPECT_EQ(TimeDateSetTime(kSomeTimeUsec, false, false, 200), TTimeDateAnswer::Failed);
  EXPECT_FALSE(FindSystemTimeService(200, "/nonexistent").active);

  TTempDir dir;
  const fs::path helper = dir.path() / "helper";
  std::ofstream(helper) << "#!/bin/sh\nexec /bin/sleep 600\n";
  fs::permissions(helper, fs::perms::owner_all);
  struct Row {
    const char* name;
    std::function<void()> call;  // each waits 10 minutes unless cancelled
  } rows[] = {
      {"reading the state", [] { EXPECT_FALSE(TimeDateReadNtp(600000).has_value()); }},
      {"setting the time",
       [] {
         EXPECT_EQ(TimeDateSetTime(kSomeTimeUsec, false, true, 600000), TTimeDateAnswer::Failed);
       }},
      {"the set-time helper",
       [&] { EXPECT_EQ(RunSetTimeHelper(helper.string(), timespec{1, 0}, 600000), -1); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TCancel cancel;
    std::thread call([&] {
      const TCurrentCancel current(&cancel);
      row.call();
    });
    cancel.Cancel();
    call.join();
  }
}

}  // namespace
