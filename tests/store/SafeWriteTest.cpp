// Saving never leaves a half-written file behind, and bad files never stop
// the store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "StoreFiles.h"
#include "platform/Base64.h"
#include "platform/TextFile.h"
#include "store/Prefs.h"

namespace {

using namespace std::string_literals;

// Runs body in a child process and returns its wait status. The child exits
// with 0 when body returned true, 1 otherwise.
int InChild(const std::function<bool()>& body) {
  // The fork lets a test crash, kill or limit a Save without harm to the test process; any limits
  // and signal settings the body sets stay in the child.
  const pid_t pid = ::fork();
  // _exit skips exit handlers and destructors, so the child never removes the shared temporary
  // folder or runs the test's teardown.
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = -1;
  // waitpid is retried when a signal interrupts it; status stays -1 if it fails for any other
  // reason.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Root passes every permission check; tests of permissions drop to nobody.
void DropRoot() {
  if (::geteuid() != 0) return;
  // The group is changed first, since after setuid the process may no longer change its group.
  // Failure exits with 3, a code no body returns.
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  // Keeps the permission bits together with setuid, setgid and sticky. stat follows links, and 0
  // means the file could not be read.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every line ends in CR LF, and every non-comment line is base64 as we write it.
void ExpectWellFormedServerFile(const std::string& bytes) {
  ASSERT_TRUE(bytes.empty() || bytes.ends_with("\r\n"));
  ASSERT_EQ(bytes.find('\0'), std::string::npos);
  for (const auto& line : SplitLines(bytes)) {
    if (IsCommentLine(line)) continue;
    // Decoding and then re-encoding must give back the same line, so only base64 in the writer's
    // own form passes.
    ASSERT_EQ(EncodeBase64(DecodeBase64(line)), line);
  }
}

class SafeWrite : public testing::Test {
 protected:
  // Every test starts from the two fixture files in a fresh dat folder.
  void SetUp() override {
    dir.MakeDat();
    oldServers = Fixture("server.dat");
    oldConfig = Fixture("config.dat");
    WriteBytes(dir.ServerFile(), oldServers);
    WriteBytes(dir.Config(), oldConfig);
  }
  // A loaded TPrefs with a list big enough to take many writes.
  std::unique_ptr<TPrefs> BigPrefs() {
    auto prefs = std::make_unique<TPrefs>(dir.Dat());
    prefs->Load();
    // 50000 lines of about 38 to 42 bytes each make roughly 2 MB of list, far over the 64 KiB
    // limits below, so a write cut off by the limit always stops mid-file.
    for (int i = 0; i < 50000; ++i) {
      prefs->Servers->Add(new TServer("server" + std::to_string(i) + ".example;Somewhere"));
    }
    // A changed Server makes the config differ too, so any overwritten config shows.
    prefs->Server = "changed.example";
    return prefs;
  }
  void ExpectOldFilesIntact() {
    EXPECT_EQ(ReadBytes(dir.ServerFile()), oldServers);
    EXPECT_EQ(ReadBytes(dir.Config()), oldConfig);
    TPrefs prefs(dir.Dat());
    // The reload also confirms the files still parse, with 5 entries and the fixture's Server.
    ASSERT_TRUE(prefs.Load());
    EXPECT_EQ(prefs.Servers->Count(), 5);
    EXPECT_EQ(prefs.Server, "ntp.zurich.example");
  }
  TempAppDir dir;
  std::string oldServers, oldConfig;
};

TEST_F(SafeWrite, ProcessKilledHalfWayLeavesOldFiles) {
  auto prefs = BigPrefs();
  const int status = InChild([&] {
    // The kernel kills the process with SIGXFSZ once a write crosses 64 KiB.
    const rlimit limit{64 * 1024, 64 * 1024};
    ::signal(SIGXFSZ, SIG_DFL);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return prefs->Save();
  });
  // Death by SIGXFSZ means Save was stopped inside a write; since the old files survive, the
  // partial bytes never went into them.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  ExpectOldFilesIntact();
}

TEST_F(SafeWrite, TemporariesOfAKilledSaveGoWhenTheirProcessIsGone) {
  auto prefs = BigPrefs();
  const int status = InChild([&] {
    const rlimit limit{64 * 1024, 64 * 1024};
    ::signal(SIGXFSZ, SIG_DFL);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return prefs->Save();
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  auto names = [this] {
    std::vector<std::string> list;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Dat()))
      list.push_back(entry.path().filename().string());
    std::sort(list.begin(), list.end());
    return list;
  };
  std::vector<std::string> before = names();
  // The three entries are the two data files and the temporary file the killed child left.
  ASSERT_EQ(before.size(), 3u) << "the killed save left its temporary";
  // Files of processes that still run, and names that only look alike, stay.
  const std::string mine = ".config.dat.tmp-" + std::to_string(::getpid()) + "-7";
  // These must all stay: one named for this running process, one for process 1, one with a
  // non-numeric id, one without the leading dot and one with an empty id.
  const std::vector<std::string> kept = {mine, ".server.dat.tmp-1-0", ".server.dat.tmp-x-0",
                                         "server.dat.tmp-999999999-0", ".server.dat.tmp--0"};
  for (const auto& name : kept) WriteBytes(dir.Dat() + name, "x");

  // The folder is passed without its trailing slash, and exactly one file, the killed child's, is
  // removed.
  EXPECT_EQ(RemoveStaleTemporaries(dir.Dat().substr(0, dir.Dat().size() - 1)), 1);
  std::vector<std::string> want = kept;
  want.push_back("config.dat");
  want.push_back("server.dat");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(), want);
  ExpectOldFilesIntact();
}

TEST_F(SafeWrite, FailedWritesLeaveOldFiles) {
  auto prefs = BigPrefs();
  struct Case {
    const char* name;
    rlim_t limit;
    int exitCode;        // Save's result: the list's failure alone is reported too
    bool configWritten;  // the settings fit where the list did not
  };
  // Each Case is copied by value from its initializer.
  for (const Case c :
       {Case{"list too big", 64 * 1024, 1, true}, Case{"nothing fits", 16, 1, false}}) {
    SCOPED_TRACE(c.name);
    const int status = InChild([&] {
      const rlimit limit{c.limit, c.limit};
      ::signal(SIGXFSZ, SIG_IGN);  // writes fail with EFBIG instead
      ::setrlimit(RLIMIT_FSIZE, &limit);
      return prefs->Save();
    });
    // With the signal ignored the child exits normally; Save returns false, so the child exits
    // with 1.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    if (c.configWritten) {
      // At 64 KiB the config fits and is replaced while the list is not. The config is put back so
      // the shared check below holds.
      EXPECT_EQ(ReadBytes(dir.ServerFile()), oldServers);
      WriteBytes(dir.Config(), oldConfig);
    }
    ExpectOldFilesIntact();
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Dat()),
                            std::filesystem::directory_iterator()),
              2);
  }
}

TEST_F(SafeWrite, KeepsModeAndFollowsLinks) {
  // Modes of replaced files are kept, and a config that is a relative link to a file one folder up
  // is written through the link.
  ASSERT_EQ(::chmod(dir.ServerFile().c_str(), 0640), 0);
  // config.dat as a link to a file kept elsewhere.
  const std::string real = dir.Path() + "real-config.dat";
  ASSERT_EQ(::rename(dir.Config().c_str(), real.c_str()), 0);
  ASSERT_EQ(::chmod(real.c_str(), 0604), 0);
  ASSERT_EQ(::symlink("../real-config.dat", dir.Config().c_str()), 0);

  TPrefs prefs(dir.Dat());
  ASSERT_TRUE(prefs.Load());
  prefs.Language = 0;
  ASSERT_TRUE(prefs.Save());
  EXPECT_EQ(Mode(dir.ServerFile()), 0640u);
  struct stat st {};
  // lstat shows config.dat is still a link after Save, so the target was updated and the link left
  // in place.
  ASSERT_EQ(::lstat(dir.Config().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Mode(real), 0604u);
  EXPECT_NE(ReadBytes(real).find("Language=0\r\n"), std::string::npos);

  // A file that did not exist gets the usual mode for new files.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(ReplaceFile(dir.Dat() + "new.dat", "x"));
  EXPECT_EQ(Mode(dir.Dat() + "new.dat"), 0666u & ~mask);
}

TEST_F(SafeWrite, ReadOnlyFolderFallsBackToWritingInPlace) {
  // The outer folder is made searchable for nobody and both files writable by anyone, while the
  // dat folder itself forbids creating files.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.ServerFile().c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.Config().c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.Dat().c_str(), 0555), 0);
  const int status = InChild([&] {
    // Root passes every write check, so without dropping to nobody this test would not reach the
    // fallback.
    DropRoot();
    TPrefs prefs(dir.Dat());
    prefs.Load();
    // One entry fewer and Language 0 give both files something new to write.
    prefs.Servers->Delete(0);
    prefs.Language = 0;
    return prefs.Save();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  TPrefs prefs(dir.Dat());
  ASSERT_TRUE(prefs.Load());
  EXPECT_EQ(prefs.Servers->Count(), 4);
  EXPECT_EQ(prefs.Language, 0);
  std::string wantConfig = oldConfig;
  // "Language=1" is 10 characters, so exactly that key changes and every other byte of the config
  // stays as in the fixture.
  wantConfig.replace(wantConfig.find("Language=1"), 10, "Language=0");
  EXPECT_EQ(ReadBytes(dir.Config()), wantConfig);
}

TEST_F(SafeWrite, FileWithoutWriteRightStaysAsItIs) {
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  // Here the folder allows new files but both files are read-only for nobody. Save reports failure
  // and replaces neither, even though a new file could be put in their place.
  ASSERT_EQ(::chmod(dir.Dat().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir.ServerFile().c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.Config().c_str(), 0444), 0);
  const int status = InChild([&] {
    DropRoot();
    TPrefs prefs(dir.Dat());
    prefs.Load();
    prefs.Servers->Clear();
    prefs.Server.clear();
    return prefs.Save();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  ExpectOldFilesIntact();
}

// Load never fails on garbage and the next Save writes files that read back.
TEST_F(SafeWrite, BadInputLoadsAndSavesWellFormed) {
  // A fixed seed makes the noise the same on every run.
  std::mt19937 random(20240501);
  std::string noise(256 * 1024, '\0');
  // Only the low byte of each random number is kept.
  for (auto& c : noise) c = static_cast<char>(random());
  // A 10 MB line of Q, used both as a list line and as the value of Server.
  const std::string longLine = std::string(10 * 1024 * 1024, 'Q') + "\r\n";
  struct Case {
    const char* name;
    std::string servers;
    std::string config;
  };
  const std::vector<Case> cases = {
      {"random bytes", noise, noise},
      {"NULs", std::string(4096, '\0'), std::string(4096, '\0')},
      {"NULs inside lines", "## c\0mment\r\n"s + EncodeBase64("a;b") + "\0\r\nZm9v",
       "[Main]\r\nServer=a\0b\r\nAutoStart=0\0\r\n"s},
      {"10 MB line", "##\r\n" + longLine + EncodeBase64("a;b") + "\r\n",
       "[Main]\r\nServer=" + longLine + "IntervalH=5\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir.ServerFile(), c.servers);
    WriteBytes(dir.Config(), c.config);
    TPrefs prefs(dir.Dat());
    ASSERT_TRUE(prefs.Load());
    // Server is capped at 2047 bytes and never holds a NUL, whatever the file contained.
    EXPECT_LE(prefs.Server.size(), 2047u);
    EXPECT_EQ(prefs.Server.find('\0'), std::string::npos);
    ASSERT_TRUE(prefs.Save());
    // Whatever was loaded, Save must produce a list file in the writer's own form.
    ExpectWellFormedServerFile(ReadBytes(dir.ServerFile()));

    TPrefs again(dir.Dat());
    ASSERT_TRUE(again.Load());
    // A second load must give back what the first one held, so saving and loading again changes
    // nothing more.
    EXPECT_EQ(again.AutoStart, prefs.AutoStart);
    EXPECT_EQ(again.Interval, prefs.Interval);
    EXPECT_EQ(again.IntervalH, prefs.IntervalH);
    EXPECT_EQ(again.IntervalM, prefs.IntervalM);
    EXPECT_EQ(again.Language, prefs.Language);
    EXPECT_EQ(again.Server, prefs.Server);
    ASSERT_EQ(again.Servers->Count(), prefs.Servers->Count());
    for (int i = 0; i < prefs.Servers->Count(); ++i) {
      ASSERT_EQ(again.Servers->Get(i)->Name, prefs.Servers->Get(i)->Name);
      ASSERT_EQ(again.Servers->Get(i)->Location, prefs.Servers->Get(i)->Location);
    }
  }
}

}  // namespace
