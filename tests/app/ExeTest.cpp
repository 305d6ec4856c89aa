// The real program, run offscreen from a copy with a test dat/ folder: SIGTERM
// (as a session ends it) and SIGINT end it the way Exit does, with both data
// files written as the settings store writes them, during the start-up
// synchronization too, at once; installed in the system layout it writes the
// user's copy instead.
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
#include <vector>

#include "Instance.h"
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

// Starts the program at path with the environment envp, sends sig once the
// program catches it (ready; no fixed wait) and waits for its end. Its wait
// status, or -1 with the failure recorded.
int RunUntilSignal(const std::string& path, int sig, char* const* envp) {
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp) != 0) {
    ADD_FAILURE() << "cannot start " << path;
    return -1;
  }
  QElapsedTimer t;
  t.start();
  while (!Catches(pid, sig) && t.elapsed() < 20000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!Catches(pid, sig)) {
    ADD_FAILURE() << "the program never installed its handler";
    WaitExit(pid, 0);
    return -1;
  }
  kill(pid, sig);
  const int status = WaitExit(pid, 20000);
  if (status == -1) ADD_FAILURE() << "the program did not end";
  return status;
}

// What Save writes for the test data files: loaded and saved by the store itself.
void ExpectedFiles(QByteArray& config, QByteArray& servers) {
  QTemporaryDir expected;
  ASSERT_TRUE(expected.isValid() && MakeAppDir(expected.path()));
  {
    TPrefs prefs(expected.path().toStdString() + "/dat/");
    prefs.Load();
    ASSERT_TRUE(prefs.Save());
  }
  config = ReadFile(expected.path() + "/dat/config.dat");
  servers = ReadFile(expected.path() + "/dat/server.dat");
  // The test files are not in the written form, so an unwritten file shows.
  ASSERT_NE(config, ReadFile(TW_TEST_DATA "/app/dat/config.dat"));
  ASSERT_NE(servers, ReadFile(TW_TEST_DATA "/app/dat/server.dat"));
}

class Program : public ::testing::TestWithParam<int> {};

TEST_P(Program, EndSignalWritesBothFilesAsSaveDoes) {
  const int sig = GetParam();
  QTemporaryDir run;
  ASSERT_TRUE(run.isValid());
  ASSERT_TRUE(MakeAppDir(run.path()));
  const QString exe = run.path() + "/tidewell";
  ASSERT_TRUE(QFile::copy(TW_PROGRAM, exe));
  QByteArray wantConfig, wantServers;
  ASSERT_NO_FATAL_FAILURE(ExpectedFiles(wantConfig, wantServers));

  const int status = RunUntilSignal(exe.toStdString(), sig, environ);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(run.path() + "/dat/config.dat"), wantConfig);
  EXPECT_EQ(ReadFile(run.path() + "/dat/server.dat"), wantServers);
}

INSTANTIATE_TEST_SUITE_P(Signals, Program, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Installed in the system layout (bin/ and share/tidewell/dat): the program
// makes the user's copy under $XDG_DATA_HOME and writes only that one, even
// where the shipped folder could be written (as root).
TEST(SystemLayout, SettingsGoToTheUsersCopy) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString shipped = root.path() + "/usr/share/tidewell";
  ASSERT_TRUE(QDir().mkpath(root.path() + "/usr/bin") && MakeAppDir(shipped));
  const QString exe = root.path() + "/usr/bin/tidewell";
  ASSERT_TRUE(QFile::copy(TW_PROGRAM, exe));
  QByteArray wantConfig, wantServers;
  ASSERT_NO_FATAL_FAILURE(ExpectedFiles(wantConfig, wantServers));

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("XDG_DATA_HOME=" + root.path().toStdString() + "/xdg");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int status = RunUntilSignal(exe.toStdString(), SIGTERM, envp.data());
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const QString own = root.path() + "/xdg/tidewell/dat";
  EXPECT_EQ(ReadFile(own + "/config.dat"), wantConfig);
  EXPECT_EQ(ReadFile(own + "/server.dat"), wantServers);
  EXPECT_EQ(ReadFile(shipped + "/dat/config.dat"), ReadFile(TW_TEST_DATA "/app/dat/config.dat"));
  EXPECT_EQ(ReadFile(shipped + "/dat/server.dat"), ReadFile(TW_TEST_DATA "/app/dat/server.dat"));
  EXPECT_FALSE(QFile::exists(root.path() + "/usr/bin/dat"));
}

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

// Starts the program with this environment, less XDG_RUNTIME_DIR when
// runtime is null, else with it set to runtime when that is not empty.
pid_t Start(const std::string& path, const char* runtime = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!runtime || *runtime == 0 || std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0)
      env.emplace_back(*e);
  }
  if (runtime && *runtime) env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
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

  // A later start hands over and ends; the running one stays. The lock
  // follows the settings folder, whatever runtime folder the later start has.
  QTemporaryDir otherRuntime;
  ASSERT_TRUE(otherRuntime.isValid());
  const std::string other = otherRuntime.path().toStdString();
  struct Row {
    const char* name;
    const char* runtime;  // "": as the first; null: none
  } rows[] = {
      {"the same environment", ""},
      {"another runtime folder", other.c_str()},
      {"no runtime folder", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const pid_t later = Start(path, row.runtime);
    const int status = WaitExit(later, 20000);
    ASSERT_NE(status, -1) << "the later start did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(kill(running, 0), 0) << "the running program ended";
  }

  kill(running, SIGTERM);
  const int end = WaitExit(running, 20000);
  EXPECT_TRUE(WIFEXITED(end) && WEXITSTATUS(end) == 0) << end;
  EXPECT_FALSE(QFile::exists(QString::fromStdString(socket))) << "a normal end takes its socket";
}

}  // namespace
