// The real program, run offscreen from a copy with a test dat/ folder: SIGTERM
// (as a session ends it) and SIGINT end it the way Exit does, with both data
// files written as the settings store writes them.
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
#include <QLocalSocket>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "Instance.h"
#include "store/Prefs.h"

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

pid_t Start(const std::string& path) {
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// Whether a program listens for later starts on the socket.
bool Listening(const std::string& socket) {
  QLocalSocket probe;
  probe.connectToServer(QString::fromStdString(socket));
  return probe.waitForConnected(200);
}

TEST(OneProgram, ALaterStartHandsOverAndEndsAndAKilledOneHoldsNothing) {
  QTemporaryDir run;
  ASSERT_TRUE(run.isValid() && MakeAppDir(run.path()));
  const QString exe = run.path() + "/tidewell";
  ASSERT_TRUE(QFile::copy(TW_PROGRAM, exe));
  const std::string path = exe.toStdString();
  const std::string socket = TInstance(run.path().toStdString() + "/dat").SocketPath();
  auto until = [](const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };

  // The first is killed: its lock goes with it, its socket file stays behind.
  const pid_t killed = Start(path);
  ASSERT_GT(killed, 0);
  ASSERT_TRUE(until([&] { return Listening(socket); }, 20000)) << "the first never listened";
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  ASSERT_FALSE(Listening(socket));

  const pid_t running = Start(path);
  ASSERT_GT(running, 0);
  ASSERT_TRUE(until([&] { return Listening(socket); }, 20000)) << "a killed program held the lock";

  // A later start hands over and ends; the running one stays.
  const pid_t later = Start(path);
  const int status = WaitExit(later, 20000);
  ASSERT_NE(status, -1) << "the later start did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(kill(running, 0), 0) << "the running program ended";

  kill(running, SIGTERM);
  const int end = WaitExit(running, 20000);
  EXPECT_TRUE(WIFEXITED(end) && WEXITSTATUS(end) == 0) << end;
  EXPECT_FALSE(QFile::exists(QString::fromStdString(socket))) << "a normal end takes its socket";
}

}  // namespace
