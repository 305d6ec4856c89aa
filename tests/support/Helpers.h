// Shared pieces of the hand-off and server-page tests: temporary folders,
// fixture server processes on loopback, a port that refuses connections, and
// checks run inside a private network namespace.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

std::string HandoffData(const std::string& name);  // a file under tests/data/handoffs
std::string ReadWholeFile(const std::filesystem::path& path);
// Splits a file of NUL-terminated records (the stand-ins' argv capture).
std::vector<std::string> ReadRecords(const std::filesystem::path& path);

class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fixture server started from an argument list; it announces its port as
// "PORT <n>" or "... port <n> ..." on its first line of output.
class TServerProcess {
 public:
  ~TServerProcess() { Stop(); }
  // False (with the reason) when it did not start or named no port in time.
  bool Start(const std::vector<std::string>& argv, std::string& why);
  void Stop();
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens: bound, never listening, so a
// connection is refused. port() is 0 when no port could be bound.
class TRefusingPort {
 public:
  TRefusingPort();
  ~TRefusingPort();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Sets an environment variable for one scope and puts the old value back.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const std::string& value);
  ~TScopedEnv();

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

struct TPrivateNetwork {
  bool loopbackUp = false;
  bool pingSockets = false;  // open net.ipv4.ping_group_range to every group
  bool ignoreEcho = false;   // icmp_echo_ignore_all (IPv4 and IPv6): the stack stays silent
};

inline constexpr int kNoPrivateNetwork = 250;

// Called inside a new network namespace: sets it up as asked. False when a
// step was refused.
bool SetUpPrivateNetwork(const TPrivateNetwork& net);

// Runs check in a child process inside a new network namespace set up as
// asked, and returns what check returned (0..249); kNoPrivateNetwork when the
// namespace could not be made (no rights), -1 when the child crashed or ran
// past timeoutMs.
int RunInPrivateNetwork(const TPrivateNetwork& net, const std::function<int()>& check,
                        int timeoutMs = 30000);
