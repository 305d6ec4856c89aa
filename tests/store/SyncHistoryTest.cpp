// Reading the step log back, and the drift estimated from it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "StoreFiles.h"
#include "platform/DateTime.h"
#include "store/SyncHistory.h"
#include "store/SyncLog.h"

namespace {

// The reference moment every helper offsets from; When is counted in days, so adding 1 moves a day
// and 1/1440 moves a minute.
const double kStart = EncodeDateTime(2026, 12, 1, 8, 0, 0);

// A successful sync `days` after kStart with the given offset; every other field is fixed, so a
// round trip can compare each of them.
TSyncLogEntry Step(double days, double offset, bool slewed = false) {
  TSyncLogEntry e;
  e.When = kStart + days;
  e.Server = "pool.example";
  e.Address = "192.0.2.1";
  e.Offset = offset;
  e.Delay = 0.02;
  e.Stratum = 2;
  e.How = "schedule";
  e.Slewed = slewed;
  return e;
}

// A failed sync: only the time, server, reason and How are set, and Address, Offset, Delay and
// Stratum keep their defaults.
TSyncLogEntry Failure(double days) {
  TSyncLogEntry e;
  e.When = kStart + days;
  e.Server = "pool.example";
  e.Failure = "no-answer";
  e.How = "schedule";
  return e;
}

void Write(const std::string& path, const std::string& text) { WriteBytes(path, text); }

// What several servers came to rides along as detail, on a step and on a failure.
TSyncLogEntry WithDetail(TSyncLogEntry e, const char* detail) {
  e.Detail = detail;
  return e;
}

// Writes each kind of entry with SyncLogLine and parses it back: a plain and a slewed step, a bare
// failure, a step with detail and a no-majority failure with detail.
TEST(SyncHistory, EveryKindOfLineReadsBackAsWritten) {
  // Its detail holds a double blank, which the writer collapses, so the detail expected below
  // differs from the one set here.
  TSyncLogEntry disagreed = WithDetail(Failure(3), "a +1200.000 s, b  +2.000 s");
  disagreed.Failure = "no-majority";
  for (const TSyncLogEntry& e :
       {Step(0, -0.1234567), Step(1, 2.5, true), Failure(2),
        WithDetail(Step(2.5, 2.0), "agreed 3 of 4, ntp.example off +1198.000 s"), disagreed}) {
    // The written line names the failing case in the test output.
    SCOPED_TRACE(SyncLogLine(e));
    const auto read = ParseSyncLogLine(SyncLogLine(e));
    ASSERT_TRUE(read);
    // The time survives to half a millisecond, given in days: the written line keeps milliseconds,
    // as the .250 in the format test shows.
    EXPECT_NEAR(read->When, e.When, 0.0005 / 86400);
    EXPECT_EQ(read->Server, e.Server);
    EXPECT_EQ(read->How, e.How);
    EXPECT_EQ(read->Slewed, e.Slewed);
    EXPECT_EQ(read->Failure, e.Failure);
    // A run of blanks in it would end the field: it is written as one.
    EXPECT_EQ(read->Detail, e.Detail == "a +1200.000 s, b  +2.000 s" ? "a +1200.000 s, b +2.000 s"
                                                                    : e.Detail);
    // A failure line has no address, offset, delay or stratum to compare, so those are checked for
    // steps only.
    if (e.Failure.empty()) {
      EXPECT_EQ(read->Address, e.Address);
      // The offset is written with six decimals, so -0.1234567 reads back as -0.123457, within the
      // 1e-6 tolerance.
      EXPECT_NEAR(read->Offset, e.Offset, 1e-6);
      EXPECT_NEAR(read->Delay, e.Delay, 1e-6);
      EXPECT_EQ(read->Stratum, e.Stratum);
    }
  }
}

// Lines this writer never produces: each row either parses with the listed offset or is rejected.
TEST(SyncHistory, LinesOfOlderAndLaterVersions) {
  struct Row {
    const char* name;
    const char* line;
    bool read;
    double offset;
  };
  // By these rows the time, server, address and a complete offset and delay are required, while
  // stratum, the how-field, a slew mark, extra precision, unknown trailing fields, a CR and wider
  // spacing may vary or be absent.
  const Row rows[] = {
      {"written before slews existed: a step",
       "2024-05-01 12:00:00.250 UTC  server pool.example  address 192.0.2.1  offset -0.123457 s  "
       "delay 0.003000 s  stratum 2  by schedule",
       true, -0.123457},
      {"a decimal comma, as a German C locale wrote it",
       "2024-05-01 12:00:00.250 UTC  server pool.example  address 192.0.2.1  offset +0,500000 s  "
       "delay 0,003000 s  stratum 2  by start",
       true, 0.5},
      {"microseconds and a field this version does not know",
       "2024-05-01 12:00:00.250125 UTC  server pool.example  address 192.0.2.1  offset "
       "+0.000125 s  delay 0.000300 s  stratum 1  by adjust  source gps",
       true, 0.000125},
      {"a line ended by CR LF",
       "2024-05-01 12:00:00.250 UTC  server a  address b  offset +1.000000 s  delay 0.1 s  "
       "stratum 2  by start\r",
       true, 1.0},
      {"a longer run of blanks between fields",
       "2024-05-01 12:00:00.250 UTC   server a   address b    offset -2.000000 s  delay 0.1 s",
       true, -2.0},
      {"cut short in the offset",
       "2024-05-01 12:00:00.250 UTC  server pool.example  address 192.0.2.1  offset -0.12", false,
       0},
      {"cut short before the delay",
       "2024-05-01 12:00:00.250 UTC  server pool.example  address 192.0.2.1  offset -0.123457 s",
       false, 0},
      {"cut short in the time", "2024-05-01 12:0", false, 0},
      {"a foreign line", "Dec 17 12:00:00 host chronyd[1]: Selected source 192.0.2.1", false, 0},
      {"a month that is none",
       "2024-13-01 12:00:00.250 UTC  server a  address b  offset +1.0 s  delay 0.1 s", false, 0},
      {"no server", "2024-05-01 12:00:00.250 UTC  offset +1.0 s  delay 0.1 s", false, 0},
      {"empty", "", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto entry = ParseSyncLogLine(row.line);
    // ASSERT stops the row when parsing disagrees, so entry is dereferenced only when a read was
    // expected.
    ASSERT_EQ(entry.has_value(), row.read);
    if (entry) {
      EXPECT_NEAR(entry->Offset, row.offset, 1e-9);
      // None of these lines carries a slew mark or a failure, so both read as absent.
      EXPECT_FALSE(entry->Slewed);
      EXPECT_TRUE(entry->Failure.empty());
    }
  }
}

// ReadSyncHistory tells a missing log from a readable or an unreadable one, and counts the lines
// it skipped.
TEST(SyncHistory, ReadsTheFileAndSaysWhenItCannot) {
  TempAppDir dir;
  dir.MakeDat();
  const std::string path = dir.Dat() + "sync.log";

  EXPECT_EQ(ReadSyncHistory(path).State, TSyncHistory::TState::Missing);

  // An empty file is a readable, empty log, not an unreadable one.
  Write(path, "");
  TSyncHistory empty = ReadSyncHistory(path);
  EXPECT_EQ(empty.State, TSyncHistory::TState::Read);
  EXPECT_TRUE(empty.Entries.empty());

  // A foreign line and a last line cut short are passed over; the rest is read.
  Write(path, SyncLogLine(Step(0, 0.1)) + "\ngarbage\n" + SyncLogLine(Failure(1)) + "\n" +
                  SyncLogLine(Step(2, 0.3)).substr(0, 70));
  // The step and the failure are read; "garbage" and the 70-byte head of the third line are
  // skipped, giving Skipped 2.
  TSyncHistory read = ReadSyncHistory(path);
  EXPECT_EQ(read.State, TSyncHistory::TState::Read);
  ASSERT_EQ(read.Entries.size(), 2u);
  EXPECT_NEAR(read.Entries[0].Offset, 0.1, 1e-9);
  EXPECT_EQ(read.Entries[1].Failure, "no-answer");
  EXPECT_EQ(read.Skipped, 2u);

  // A file of which no line is an entry is not a log.
  Write(path, "\x89PNG\r\n\x1A\n binary");
  // Not one line parses, so the file is Unreadable rather than Read with everything skipped.
  EXPECT_EQ(ReadSyncHistory(path).State, TSyncHistory::TState::Unreadable);

  // A log that cannot be opened, and a folder in its place.
  Write(path, SyncLogLine(Step(0, 0.1)) + "\n");
  // Mode 0 takes away the right to read; the check runs only where that really denies access.
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  if (access(path.c_str(), R_OK) != 0) {  // root reads it all the same
    EXPECT_EQ(ReadSyncHistory(path).State, TSyncHistory::TState::Unreadable);
  }
  // The path then becomes a folder, which must also read as Unreadable, not Missing.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(ReadSyncHistory(path).State, TSyncHistory::TState::Unreadable);
}

// The second argument of ReadSyncHistory bounds how many bytes from the end of the file are read.
TEST(SyncHistory, OnlyTheTailOfAnOverlongLogIsRead) {
  TempAppDir dir;
  dir.MakeDat();
  const std::string path = dir.Dat() + "sync.log";
  std::string text;
  for (int n = 0; n < 100; ++n) text += SyncLogLine(Step(n / 24.0, 0.001 * n)) + "\n";
  Write(path, text);
  // All 100 lines here are this long, newline included, since every field has a fixed width for
  // these values.
  const std::size_t line = SyncLogLine(Step(0, 0)).size() + 1;
  const TSyncHistory read = ReadSyncHistory(path, line * 10 + line / 2);
  // The half line at the cut is dropped, not read as a foreign one.
  EXPECT_EQ(read.Skipped, 0u);
  ASSERT_EQ(read.Entries.size(), 10u);
  EXPECT_NEAR(read.Entries.back().Offset, 0.099, 1e-9);
}

// RecentHistory keeps the entries within a number of days before now and, given a count, only
// those from the last that many steps on.
TEST(SyncHistory, RecentHistoryKeepsThirtyDaysAndTheLastSteps) {
  std::vector<TSyncLogEntry> entries;
  for (int n = 0; n < 40; ++n) entries.push_back(Step(n, 0.001 * n));
  entries.push_back(Failure(39.5));
  // now is 40 days after kStart, so the default window starts with step 10 and ends with the
  // failure at day 39.5.
  const double now = kStart + 40;
  const auto month = RecentHistory(entries, now);
  ASSERT_FALSE(month.empty());
  EXPECT_NEAR(month.front().When, kStart + 10, 1e-9);
  EXPECT_EQ(month.back().Failure, "no-answer");

  // With five steps: steps 35 to 39 plus the failure after them, six entries.
  const auto few = RecentHistory(entries, now, kHistoryDays, 5);
  ASSERT_EQ(few.size(), 6u);  // five steps and the failure after them
  EXPECT_NEAR(few.front().When, kStart + 35, 1e-9);
  // The newest entry is last whatever the file's order.
  std::swap(entries[38], entries[39]);
  EXPECT_NEAR(RecentHistory(entries, now, kHistoryDays, 5)[3].When, kStart + 38, 1e-9);
}

// EstimateDrift turns the corrections into seconds a day, or gives nothing when the steps are too
// few or span too little time.
TEST(SyncHistory, DriftFromTheCorrections) {
  // A clock that gains 1.8 s a day is moved back by 1.8 s each day.
  auto steady = [](int days, double perDay, double every = 1.0) {
    std::vector<TSyncLogEntry> steps;
    // The small allowance keeps the last day despite the rounding of the repeated additions of
    // `every`.
    for (double t = 0; t <= days + 1e-9; t += every) steps.push_back(Step(t, -perDay * every));
    return steps;
  };
  std::vector<TSyncLogEntry> jump = steady(14, 1.8);
  // One step 3600 s away from the others must be left out; the estimate stays 1.8.
  jump[7].Offset += 3600;  // someone set the zone wrong for a moment
  std::vector<TSyncLogEntry> slews = steady(14, -0.4, 0.25);
  // Every other step is marked slewed, and the estimate must stay -0.4.
  for (std::size_t i = 0; i < slews.size(); i += 2) slews[i].Slewed = true;
  std::vector<TSyncLogEntry> failures = steady(6, 1.8);
  // Failures at days 2.5 and 6.5 go in time order among the steps and must change nothing.
  failures.insert(failures.begin() + 3, Failure(2.5));
  failures.push_back(Failure(6.5));
  // Three steps over 0.9 days: too short a span for a drift.
  const std::vector<TSyncLogEntry> shortSpan = {Step(0, 0.1), Step(0.3, -0.5), Step(0.9, -0.5)};

  struct Row {
    const char* name;
    std::vector<TSyncLogEntry> entries;
    std::optional<double> drift;  // seconds a day
  };
  // By these rows a drift needs at least three steps and more than a day between them: two steps
  // three days apart still give none.
  const Row rows[] = {
      {"no steps", {}, std::nullopt},
      {"one step", {Step(0, -1)}, std::nullopt},
      {"two steps", {Step(0, -1), Step(3, -1)}, std::nullopt},
      {"three steps within a day", shortSpan, std::nullopt},
      {"a clock that gains 1.8 s a day", steady(14, 1.8), 1.8},
      {"a clock that loses 40 ms a day, steps every six hours", steady(3, -0.04, 0.25), -0.04},
      {"a jump is no drift", jump, 1.8},
      {"slews count as steps do", slews, -0.4},
      {"failed syncs in between", failures, 1.8},
      {"only failures", {Failure(0), Failure(1), Failure(2)}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<double> drift = EstimateDrift(row.entries);
    ASSERT_EQ(drift.has_value(), row.drift.has_value());
    if (drift) {
      EXPECT_NEAR(*drift, *row.drift, 1e-6);
    }
  }
}

// A repeated failure with the same reason is written only once an hour has passed since the last
// one written; another reason, or a step in between, is written at once, and every call reports
// Written.
TEST(SyncHistory, RepeatedFailuresAreWrittenOnceAnHour) {
  TempAppDir dir;
  dir.MakeDat();
  const std::string path = dir.Dat() + "sync.log";
  // Six no-answer failures, 25 minutes apart, from minute 0 to minute 125.
  for (int minute = 0; minute <= 125; minute += 25)
    ASSERT_EQ(AppendSyncLog(path, Failure(minute / 1440.0)), TSyncLogWrite::Written);
  TSyncLogEntry other = Failure(130 / 1440.0);
  other.Failure = "too-far";  // another reason is written at once
  ASSERT_EQ(AppendSyncLog(path, other), TSyncLogWrite::Written);
  ASSERT_EQ(AppendSyncLog(path, Step(131 / 1440.0, 0.1)), TSyncLogWrite::Written);
  ASSERT_EQ(AppendSyncLog(path, Failure(132 / 1440.0)), TSyncLogWrite::Written);  // after a step: written
  const TSyncHistory read = ReadSyncHistory(path);
  // Of the six only minutes 0 and 75 are written: 25 and 50 fall within an hour of 0, and 100 and
  // 125 within an hour of 75.
  ASSERT_EQ(read.Entries.size(), 5u);
  EXPECT_NEAR(read.Entries[0].When, kStart, 1e-6);
  EXPECT_NEAR(read.Entries[1].When, kStart + 75 / 1440.0, 1e-6);
  EXPECT_EQ(read.Entries[2].Failure, "too-far");
  EXPECT_TRUE(read.Entries[3].Failure.empty());
  EXPECT_EQ(read.Entries[4].Failure, "no-answer");
}

}  // namespace
