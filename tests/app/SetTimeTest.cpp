// The set-time helper's checks (with the clock call replaced, so nothing is
// ever set), its program run for refusals only, and how the main program
// hands a time to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "platform/RealClock.h"
#include "settime/SetTime.h"

namespace {

// Whole seconds of the fake clock. Now() adds a quarter second, so an hour either way accepts
// 1699996400.25 through 1700003600.25, both ends included.
constexpr time_t kNow = 1700000000;

// Stands in for the helper's system calls. It reports a chosen caller, owner and current time. It
// records each SetClock and SlewClock request instead of acting on it, and answers each one with
// allowSet.
class FakeSystem final : public settime::TSystem {
 public:
  uid_t caller = 1000;
  // An empty value makes HelperOwner report the owner as unknown, which the refusal table expects
  // to end in Failed.
  std::optional<uid_t> owner = 1000;
  std::optional<timespec> now = timespec{kNow, 250000000};
  bool allowSet = true;
  // Each requested time in call order. An empty vector after a run proves the clock was never
  // asked to change.
  std::vector<timespec> set;
  std::vector<std::int64_t> slews;

  uid_t CallerUid() override { return caller; }
  std::optional<uid_t> HelperOwner() override { return owner; }
  std::optional<timespec> Now() override { return now; }
  bool SetClock(const timespec& t) override {
    set.push_back(t);
    return allowSet;
  }
  bool SlewClock(std::int64_t offsetNs) override {
    slews.push_back(offsetNs);
    return allowSet;
  }
};

// Builds argv the way a program receives it: the name first, then the arguments, then a null entry
// that argc does not count. For {"--slew", "0.2"}, argv holds four entries and argc is 3.
TSetTimeStatus RunWith(FakeSystem& system, std::vector<const char*> args) {
  args.insert(args.begin(), "tidewell-settime");
  args.push_back(nullptr);
  return settime::Run(static_cast<int>(args.size()) - 1, args.data(), system);
}

TEST(SetTimeHelper, SetsATimeWithinTheHourForItsOwner) {
  struct Row {
    const char* name;
    const char* arg;
    time_t sec;
    long nsec;
  };
  // A fraction is read as nanoseconds padded on the right, so ".5" becomes 500000000 and nine
  // digits are kept exactly. The last two rows sit exactly on the hour bounds around kNow + 0.25
  // s.
  const Row rows[] = {
      {"seconds only", "1700000100", 1700000100, 0},
      {"with fraction", "1700000100.5", 1700000100, 500000000},
      {"nanoseconds", "1699999000.000000001", 1699999000, 1},
      {"exactly one hour ahead", "1700003600.25", 1700003600, 250000000},
      {"exactly one hour behind", "1699996400.25", 1699996400, 250000000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeSystem system;
    EXPECT_EQ(RunWith(system, {row.arg}), TSetTimeStatus::Set);
    ASSERT_EQ(system.set.size(), 1u);
    EXPECT_EQ(system.set[0].tv_sec, row.sec);
    EXPECT_EQ(system.set[0].tv_nsec, row.nsec);
  }
}

TEST(SetTimeHelper, SlewsByAtMostHalfASecondForItsOwner) {
  struct Row {
    const char* offset;
    std::int64_t ns;
  };
  // The half-second bound is inclusive on both sides, and "-0" is accepted as zero.
  const Row rows[] = {
      {"0.2", 200000000},           {"-0.2", -200000000},  {"0.000000001", 1},
      {"-0.5", -500000000},         {"0.500000000", 500000000},
      {"0", 0},                     {"-0", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offset);
    FakeSystem system;
    EXPECT_EQ(RunWith(system, {"--slew", row.offset}), TSetTimeStatus::Set);
    EXPECT_EQ(system.slews, std::vector<std::int64_t>{row.ns});
    // A slew must reach SlewClock only, never SetClock.
    EXPECT_TRUE(system.set.empty());
  }
}

TEST(SetTimeHelper, RefusesAndSetsNothing) {
  struct Row {
    const char* name;
    std::vector<const char*> args;
    uid_t caller;
    bool ownerKnown;
    TSetTimeStatus status;
  };
  // Each row fails on one point only: arity, ownership, unknown owner, syntax, distance or slew
  // size. Root gets no exception from the owner check. Thirteen digits in a time is a syntax
  // error, but twelve digits in a slew parses and then fails as TooLarge.
  const Row rows[] = {
      {"no argument", {}, 1000, true, TSetTimeStatus::Usage},
      {"two arguments", {"1700000000", "1"}, 1000, true, TSetTimeStatus::Usage},
      {"caller is not the owner", {"1700000000"}, 1001, true, TSetTimeStatus::NotOwner},
      {"root is not the owner either", {"1700000000"}, 0, true, TSetTimeStatus::NotOwner},
      {"owner unknown", {"1700000000"}, 1000, false, TSetTimeStatus::Failed},
      {"empty", {""}, 1000, true, TSetTimeStatus::Malformed},
      {"letters", {"abc"}, 1000, true, TSetTimeStatus::Malformed},
      {"negative", {"-1700000000"}, 1000, true, TSetTimeStatus::Malformed},
      {"plus sign", {"+1700000000"}, 1000, true, TSetTimeStatus::Malformed},
      {"trailing dot", {"1700000000."}, 1000, true, TSetTimeStatus::Malformed},
      {"leading dot", {".5"}, 1000, true, TSetTimeStatus::Malformed},
      {"two dots", {"1700000000.1.2"}, 1000, true, TSetTimeStatus::Malformed},
      {"blank after", {"1700000000 "}, 1000, true, TSetTimeStatus::Malformed},
      {"exponent", {"1.7e9"}, 1000, true, TSetTimeStatus::Malformed},
      {"thirteen digits", {"1700000000000"}, 1000, true, TSetTimeStatus::Malformed},
      {"ten fraction digits", {"1700000000.1234567890"}, 1000, true, TSetTimeStatus::Malformed},
      {"a nanosecond over an hour ahead",
       {"1700003600.250000001"},
       1000,
       true,
       TSetTimeStatus::TooFar},
      {"a nanosecond over an hour behind",
       {"1699996400.249999999"},
       1000,
       true,
       TSetTimeStatus::TooFar},
      {"a day ahead", {"1700086400"}, 1000, true, TSetTimeStatus::TooFar},
      {"1970", {"0"}, 1000, true, TSetTimeStatus::TooFar},
      {"a slew for another user", {"--slew", "0.2"}, 1001, true, TSetTimeStatus::NotOwner},
      {"a slew, owner unknown", {"--slew", "0.2"}, 1000, false, TSetTimeStatus::Failed},
      {"a slew a nanosecond over 0.5 s", {"--slew", "0.500000001"}, 1000, true,
       TSetTimeStatus::TooLarge},
      {"a slew of a second back", {"--slew", "-1"}, 1000, true, TSetTimeStatus::TooLarge},
      {"a slew of twelve digits", {"--slew", "-999999999999.9"}, 1000, true,
       TSetTimeStatus::TooLarge},
      {"a slew without its offset", {"--slew"}, 1000, true, TSetTimeStatus::Malformed},
      {"a slew with two offsets", {"--slew", "0.1", "0.1"}, 1000, true, TSetTimeStatus::Usage},
      {"a slew with a plus sign", {"--slew", "+0.1"}, 1000, true, TSetTimeStatus::Malformed},
      {"a slew with two signs", {"--slew", "--0.1"}, 1000, true, TSetTimeStatus::Malformed},
      {"a slew with a bare sign", {"--slew", "-"}, 1000, true, TSetTimeStatus::Malformed},
      {"a slew of letters", {"--slew", "soon"}, 1000, true, TSetTimeStatus::Malformed},
      {"an unknown option", {"--step", "0.1"}, 1000, true, TSetTimeStatus::Usage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeSystem system;
    system.caller = row.caller;
    // Leaves HelperOwner with no value, so the run cannot tell who owns the helper.
    if (!row.ownerKnown) system.owner.reset();
    EXPECT_EQ(RunWith(system, row.args), row.status);
    // Whatever the reason for a refusal, neither clock call may have been attempted.
    EXPECT_TRUE(system.set.empty());
    EXPECT_TRUE(system.slews.empty());
  }
}

// A false return from SetClock or SlewClock maps to Refused. A clock that cannot be read fails the
// run before any SetClock call.
TEST(SetTimeHelper, ReportsWhenTheSystemRefuses) {
  FakeSystem system;
  system.allowSet = false;
  EXPECT_EQ(RunWith(system, {"1700000001"}), TSetTimeStatus::Refused);
  EXPECT_EQ(RunWith(system, {"--slew", "0.1"}), TSetTimeStatus::Refused);
  FakeSystem noClock;
  noClock.now.reset();
  EXPECT_EQ(RunWith(noClock, {"1700000001"}), TSetTimeStatus::Failed);
  EXPECT_TRUE(noClock.set.empty());
}

// Only refusals are asked of the real program, so it never reaches clock_settime.
TEST(SetTimeHelper, ProgramExitsWithTheStatusOfItsRefusal) {
  struct Row {
    std::vector<std::string> args;
    int status;
  };
  // Every row is refused before any clock change, so the real binary can run without privileges.
  const Row rows[] = {
      {{}, static_cast<int>(TSetTimeStatus::Usage)},
      {{"soon"}, static_cast<int>(TSetTimeStatus::Malformed)},
      {{"0"}, static_cast<int>(TSetTimeStatus::TooFar)},  // 1970
      {{"--slew", "-1"}, static_cast<int>(TSetTimeStatus::TooLarge)},
  };
  for (const Row& row : rows) {
    // Each argument is single-quoted so the shell passes it as one word, even when it is empty.
    // The program's stderr is discarded.
    std::string command = TW_SETTIME_PROGRAM;
    for (const auto& a : row.args) command += " '" + a + "'";
    command += " 2>/dev/null";
    SCOPED_TRACE(command);
    // std::system returns a wait status, so the exit code is read with WEXITSTATUS only after
    // WIFEXITED confirms a normal exit. That exit code must equal the enum's integer value.
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), row.status);
  }
}

// A stand-in helper that records how it was started and exits as told.
class HelperHandOff : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  // Each call overwrites the same "helper" file with a shell script and marks it executable
  // (0755).
  std::string Script(const std::string& body) {
    const std::string path = dir.path().toStdString() + "/helper";
    QFile f(QString::fromStdString(path));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body + "\n").c_str());
    f.close();
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string Record() const { return dir.path().toStdString() + "/record"; }
  // A helper that never ran leaves no record, and this returns an empty array.
  QByteArray Recorded() const {
    QFile f(QString::fromStdString(Record()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QTemporaryDir dir;
};

TEST_F(HelperHandOff, PassesOneArgumentAndAnEmptyEnvironmentAndReturnsTheStatus) {
  // The script records its argument count and first argument, then every environment variable
  // except PWD, which the shell sets for itself. It then exits with 4 so the status can be
  // checked.
  const std::string helper =
      Script("printf '%s|%s|' \"$#\" \"$1\" > '" + Record() +
             "'; /usr/bin/env | /bin/grep -v '^PWD=' >> '" + Record() + "'; exit 4");
  const int status = RunSetTimeHelper(helper, timespec{1700000000, 250000000}, 5000);
  EXPECT_EQ(status, 4);
  // One argument, formatted with nine fraction digits. Nothing follows the second bar, so the
  // helper saw an empty environment.
  EXPECT_EQ(Recorded().toStdString(), "1|1700000000.250000000|");  // no variable passed on
}

TEST_F(HelperHandOff, ASlewRequestPassesTheOptionAndTheSignedOffset) {
  const std::string helper =
      Script("printf '%s|%s|%s' \"$#\" \"$1\" \"$2\" > '" + Record() + "'; exit 0");
  struct Row {
    std::int64_t ns;
    const char* argument;
  } rows[] = {{-200000000, "-0.200000000"}, {1, "0.000000001"}, {499999999, "0.499999999"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument);
    EXPECT_EQ(RunSlewHelper(helper, row.ns, 5000), 0);
    EXPECT_EQ(Recorded().toStdString(), std::string("2|--slew|") + row.argument);
  }
}

// The helper's own words stay out of the caller's output: its status says why,
// and the caller tells that in its own words.
TEST_F(HelperHandOff, TheHelpersOwnTextDoesNotReachTheCallersOutput) {
  const std::string helper =
      Script("echo 'tidewell-settime: refused: no right' >&2; echo 'to standard output'; exit 5");
  const std::string captured = dir.path().toStdString() + "/captured";
  // The capture file's own descriptor is close-on-exec, but the copies placed on 1 and 2 are not.
  // An empty file therefore shows the runner gave the helper somewhere other than the caller's
  // stdout and stderr.
  const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
  dup2(file, STDOUT_FILENO);
  dup2(file, STDERR_FILENO);
  // The helper exits with 5 after writing to both streams.
  const int status = RunSetTimeHelper(helper, timespec{1, 0}, 5000);
  // Restored before any assertion so test output is not written into the capture file.
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  close(file);
  EXPECT_EQ(status, 5);
  QFile f(QString::fromStdString(captured));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().toStdString(), "");
}

TEST_F(HelperHandOff, FailsWhenTheHelperIsMissingHangsOrDies) {
  // A missing file, a run past the deadline and a death by signal all come back as -1, not as an
  // exit status.
  EXPECT_EQ(RunSetTimeHelper(dir.path().toStdString() + "/none", timespec{1, 0}, 5000), -1);
  // A helper that never finishes is killed at the deadline.
  EXPECT_EQ(RunSetTimeHelper(Script("exec /bin/sleep 60"), timespec{1, 0}, 200), -1);
  // The shell kills itself with SIGKILL, so it ends by signal and never exits with a code.
  EXPECT_EQ(RunSetTimeHelper(Script("kill -9 $$"), timespec{1, 0}, 5000), -1);
}

}  // namespace
