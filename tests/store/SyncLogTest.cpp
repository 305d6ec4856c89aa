// The log of clock steps: its line, its size bound and its failures.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  for (int n = 0; n < 10; ++n) ASSERT_EQ(AppendSyncLog(path, Entry(n), limit), TSyncLogWrite::Written);
  EXPECT_EQ(ReadBytes(path).size(), 10 * line);

  // The eleventh line passes the bound: the oldest half goes, whole lines only.
  ASSERT_EQ(AppendSyncLog(path, Entry(10), limit), TSyncLogWrite::Written);
  const std::string text = ReadBytes(path);
  EXPECT_LE(text.size(), 11 * line / 2);
  EXPECT_EQ(text.size() % line, 0u);
  EXPECT_EQ(text.substr(text.size() - line), SyncLogLine(Entry(10)) + "\n");
  EXPECT_EQ(text.find(SyncLogLine(Entry(5))), std::string::npos);
  EXPECT_EQ(text.substr(0, line), SyncLogLine(Entry(6)) + "\n");
}

TEST(SyncLog, AFailureIsReportedAndCreatesNothing) {
  TempAppDir dir;
  EXPECT_EQ(AppendSyncLog(dir.Dat() + "sync.log", Entry(0)), TSyncLogWrite::Failed);
  EXPECT_FALSE(Exists(dir.Dat())) << "the folder is never created";
}

// A log that is there but cannot be read (here: no right to read it) is never
// replaced by a new one-line file. Root reads every file, so as root the
// append runs in a child process as nobody.
TEST(SyncLog, AnUnreadableLogIsKeptAsItIs) {
  TempAppDir dir;
  const std::string path = dir.Path() + "sync.log";
  const std::string old = SyncLogLine(Entry(0)) + "\n";
  WriteBytes(path, old);
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  auto append = [&] { return AppendSyncLog(path, Entry(1)); };
  TSyncLogWrite result;
  if (geteuid() != 0) {
    result = append();
  } else {
    const uid_t nobody = 65534;
    ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);  // nobody could replace the file
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
          setresuid(nobody, nobody, nobody) != 0) {
        _exit(100);
      }
      _exit(static_cast<int>(append()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 100);
    result = static_cast<TSyncLogWrite>(WEXITSTATUS(status));
  }
  EXPECT_EQ(result, TSyncLogWrite::Unreadable);
  chmod(path.c_str(), 0600);
  EXPECT_EQ(ReadBytes(path), old);
}

}  // namespace
