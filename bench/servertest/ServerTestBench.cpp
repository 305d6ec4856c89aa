// The server test's blocking part (CheckServers, what "Test servers" runs)
// over 29 servers that never answer: 29 loopback addresses whose time port
// takes requests and answers none, in a private network namespace whose
// stack ignores ICMP echo, so every server costs its whole time-out and its
// whole ping. Also 29 names that do not resolve (a computer offline). The
// wall time of each run, at the dialog's width and at half of it.
// Usage: bench_servertest [timeout-ms]   (default 5000, the dialog's; needs root)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/ServerCheck.h"
#include "support/Helpers.h"

namespace {

constexpr int kServers = 29;

// A UDP socket on address:port that reads nothing and answers nothing; port 0
// takes a free one, which is returned.
int SilentSocket(const std::string& address, std::uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  socklen_t length = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// Seconds for one whole test, and how many servers it found silent.
double Run(const std::vector<std::string>& names, const std::string& port, int timeoutMs,
           std::size_t width, int& silent) {
  TServerCheckPlan plan;
  plan.Names = names;
  plan.Query.Port = port;
  plan.Query.Timeout = timeoutMs;
  plan.Width = width;
  TServerCheckRecord record(names.size());
  const auto start = std::chrono::steady_clock::now();
  CheckServers(plan, record, nullptr);
  const auto took = std::chrono::steady_clock::now() - start;
  silent = 0;
  for (const TServerCheck& c : record.Snapshot()) silent += c.Done && !c.Answered && !c.Echoed;
  return std::chrono::duration<double>(took).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int timeoutMs = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
  if (unshare(CLONE_NEWNET) != 0 ||
      !SetUpPrivateNetwork({.loopbackUp = true, .pingSockets = true, .ignoreEcho = true})) {
    std::fprintf(stderr, "bench_servertest: needs root for a private network namespace\n");
    return 2;
  }
  std::uint16_t port = 0;
  std::vector<int> sockets;
  std::vector<std::string> addresses, unresolvable;
  for (int i = 0; i < kServers; ++i) {
    addresses.push_back("127.0.0." + std::to_string(2 + i));
    unresolvable.push_back("server" + std::to_string(i) + ".invalid");
    sockets.push_back(SilentSocket(addresses.back(), port));
    if (sockets.back() < 0) {
      std::fprintf(stderr, "bench_servertest: cannot bind %s\n", addresses.back().c_str());
      return 2;
    }
  }
  const TServerCheckPlan dialog;
  std::printf("%d servers, time-out %d ms, ping time-out %d ms\n", kServers, timeoutMs,
              dialog.PingTimeoutMs);
  struct {
    const char* what;
    const std::vector<std::string>& names;
    std::size_t width;
  } runs[] = {
      {"silent addresses, the dialog's width", addresses, dialog.Width},
      {"silent addresses, half the width", addresses, dialog.Width / 2},
      {"names that do not resolve", unresolvable, dialog.Width},
  };
  for (const auto& run : runs) {
    int silent = 0;
    const double seconds = Run(run.names, std::to_string(port), timeoutMs, run.width, silent);
    std::printf("| %s (%zu at once) | %.2f s | %d of %d silent |\n", run.what, run.width, seconds,
                silent, kServers);
  }
  for (const int fd : sockets) close(fd);
  return 0;
}
