// The log of clock steps: its line, its size bound and its failures.
#include <gtest/gtest.h>

#include <string>

#include "StoreFiles.h"
#include "store/SyncLog.h"

namespace {

TSyncLogEntry Entry(int n) {
  TSyncLogEntry e;
  e.When = EncodeDateTime(2024, 5, 1, 12, 0, 0, 250) + n / 86400.0;
  e.Server = "pool.example";
  e.Address = "192.0.2.1";
  e.Offset = -0.1234567;
  e.Delay = 0.003;
  e.Stratum = 2;
  e.How = "schedule";
  return e;
}

TEST(SyncLog, OneLinePerStep) {
  EXPECT_EQ(SyncLogLine(Entry(0)),
            "2024-05-01 12:00:00.250 UTC  server pool.example  address 192.0.2.1  "
            "offset -0.123457 s  delay 0.003000 s  stratum 2  by schedule");
  TSyncLogEntry e = Entry(0);
  e.Server = "evil\nname\r";  // a name from the server list can never start a second line
  e.Offset = 2.5;
  EXPECT_EQ(SyncLogLine(e).find('\n'), std::string::npos);
  EXPECT_NE(SyncLogLine(e).find("server evil?name?  "), std::string::npos);
  EXPECT_NE(SyncLogLine(e).find("offset +2.500000 s"), std::string::npos);
}

TEST(SyncLog, AppendsAndDropsTheOldestHalfPastTheBound) {
  TempAppDir dir;
  const std::string path = dir.Path() + "sync.log";
  const std::size_t line = SyncLogLine(Entry(0)).size() + 1;
  const std::size_t limit = 10 * line;  // ten lines fit
  for (int n = 0; n < 10; ++n) ASSERT_TRUE(AppendSyncLog(path, Entry(n), limit));
  EXPECT_EQ(ReadBytes(path).size(), 10 * line);

  // The eleventh line passes the bound: the oldest half goes, whole lines only.
  ASSERT_TRUE(AppendSyncLog(path, Entry(10), limit));
  const std::string text = ReadBytes(path);
  EXPECT_LE(text.size(), 11 * line / 2);
  EXPECT_EQ(text.size() % line, 0u);
  EXPECT_EQ(text.substr(text.size() - line), SyncLogLine(Entry(10)) + "\n");
  EXPECT_EQ(text.find(SyncLogLine(Entry(5))), std::string::npos);
  EXPECT_EQ(text.substr(0, line), SyncLogLine(Entry(6)) + "\n");
}

TEST(SyncLog, AFailureIsReportedAndCreatesNothing) {
  TempAppDir dir;
  EXPECT_FALSE(AppendSyncLog(dir.Dat() + "sync.log", Entry(0)));
  EXPECT_FALSE(Exists(dir.Dat())) << "the folder is never created";
}

}  // namespace
