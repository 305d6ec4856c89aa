// The real program, run offscreen from a copy with a test dat/ folder: SIGTERM
// (as a session ends it) and SIGINT end it the way Exit does, with both data
// files written as the settings store writes them; during the start-up
// synchronization too, at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "store/Prefs.h"
#include "support/FakeSntpServer.h"
#include "support/Helpers.h"

extern char** environ;

namespace {

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool MakeAppDir(const QString& root) {
  return QDir().mkpath(root + "/dat") &&
         QFile::copy(TW_TEST_DATA "/app/dat/config.dat", root + "/dat/config.dat") &&
         QFile::copy(TW_TEST_DATA "/app/dat/server.dat", root + "/dat/server.dat");
}

// Whether the process has a handler for sig (its SigCgt mask in /proc).
bool Catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (sig - 1)) & 1;
    }
  }
  return false;
}

// Waits for the child's end; its wait status, or -1 when it outlived the deadline (then killed).
int WaitExit(pid_t pid, int timeoutMs) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd p{fd, POLLIN, 0};
  const bool ended = fd >= 0 && poll(&p, 1, timeoutMs) == 1;
  if (fd >= 0) close(fd);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return ended ? status : -1;
}

class Program : public ::testing::TestWithParam<int> {};

TEST_P(Program, EndSignalWritesBothFilesAsSaveDoes) {
  const int sig = GetParam();
  QTemporaryDir run, expected;
  ASSERT_TRUE(run.isValid() && expected.isValid());
  ASSERT_TRUE(MakeAppDir(run.path()) && MakeAppDir(expected.path()));
  const QString exe = run.path() + "/tidewell";
  ASSERT_TRUE(QFile::copy(TW_PROGRAM, exe));

  // What Save writes for the same files: loaded and saved by the store itself.
  {
    TPrefs prefs(expected.path().toStdString() + "/");
    prefs.Load();
    ASSERT_TRUE(prefs.Save());
  }
  const QByteArray wantConfig = ReadFile(expected.path() + "/dat/config.dat");
  const QByteArray wantServers = ReadFile(expected.path() + "/dat/server.dat");
  // The test files are not in the written form, so an unwritten file shows.
  ASSERT_NE(wantConfig, ReadFile(TW_TEST_DATA "/app/dat/config.dat"));
  ASSERT_NE(wantServers, ReadFile(TW_TEST_DATA "/app/dat/server.dat"));

  const std::string path = exe.toStdString();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);

  // Ready once it catches the signal; no fixed wait.
  QElapsedTimer t;
  t.start();
  while (!Catches(pid, sig) && t.elapsed() < 20000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(Catches(pid, sig)) << "the program never installed its handler";
  kill(pid, sig);

  const int status = WaitExit(pid, 20000);
  ASSERT_NE(status, -1) << "the program did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(run.path() + "/dat/config.dat"), wantConfig);
  EXPECT_EQ(ReadFile(run.path() + "/dat/server.dat"), wantServers);
}

INSTANTIATE_TEST_SUITE_P(Signals, Program, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The start-up query goes to the SNTP port, so it runs in a private network
// where a silent server holds that port on loopback.
TEST(ProgramEnd, SigtermDuringTheStartupSyncEndsItAtOnceWithTheFilesWritten) {
  QTemporaryDir run;
  ASSERT_TRUE(run.isValid() && MakeAppDir(run.path()));
  {
    QFile config(run.path() + "/dat/config.dat");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write("[Main]\r\nAutoStart=1\r\nServer=127.0.0.1\r\n");
  }
  const QString exe = run.path() + "/tidewell";
  ASSERT_TRUE(QFile::copy(TW_PROGRAM, exe));
  const std::string path = exe.toStdString();
  const std::string config = (run.path() + "/dat/config.dat").toStdString();

  // 0 passed; 1 no query came; 2 still running 1 s after SIGTERM; 3 bad exit; 4 files unwritten.
  const int outcome = RunInPrivateNetwork({.loopbackUp = true}, [&] {
    FakeSntpServer silent("127.0.0.1", 123);
    if (!silent.Ok()) return 1;
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return 1;
    if (!silent.WaitForRequests(1, 20000)) {
      WaitExit(pid, 0);
      return 1;
    }
    kill(pid, SIGTERM);
    const int status = WaitExit(pid, 1000);
    if (status == -1) return 2;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 3;
    // Save adds the keys the short file lacks.
    return ReadWholeFile(config).find("IntervalH=1") == std::string::npos ? 4 : 0;
  });
  if (outcome == kNoPrivateNetwork) GTEST_SKIP() << "no rights to make a network namespace";
  EXPECT_EQ(outcome, 0);
}

}  // namespace
