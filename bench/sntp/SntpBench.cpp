// Measures one GetSNTP exchange against chronyd on loopback and, in the same
// run, the bare round trip of a connected UDP socket to the same server.
// Usage: bench_sntp [rounds]   (default 2000; needs chronyd installed)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "net/Sntpsend.h"
#include "support/Chronyd.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// One request and its answer on a connected socket; false when none came within 1 s.
bool BareExchange(int fd) {
  unsigned char request[48] = {0x1B};
  unsigned char answer[512];
  if (send(fd, request, sizeof request, 0) != sizeof request) return false;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 1000) != 1) return false;
  return recv(fd, answer, sizeof answer, 0) >= 48;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  if (Chronyd::Program().empty()) {
    std::fprintf(stderr, "bench_sntp: chronyd is not installed (Debian: chrony)\n");
    return 2;
  }
  Chronyd server;
  if (!server.Start()) {
    std::fprintf(stderr, "bench_sntp: %s\n", server.Error().c_str());
    return 2;
  }

  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(server.Port());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    std::fprintf(stderr, "bench_sntp: no UDP socket\n");
    return 2;
  }

  TSNTPSend client;
  client.TargetHost = "127.0.0.1";
  client.TargetPort = server.PortText();
  client.Timeout = 1000;

  // Warm both paths up, then alternate them so that both see the same load.
  for (int i = 0; i < 50; ++i) {
    BareExchange(fd);
    client.GetSNTP();
  }
  std::vector<double> bare, sntp;
  bare.reserve(static_cast<std::size_t>(rounds));
  sntp.reserve(static_cast<std::size_t>(rounds));
  int failures = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    const bool bareOk = BareExchange(fd);
    bare.push_back(Micros(Clock::now() - start));
    start = Clock::now();
    const bool sntpOk = client.GetSNTP();
    sntp.push_back(Micros(Clock::now() - start));
    failures += !bareOk + !sntpOk;
  }
  close(fd);

  const double bareMedian = Median(bare);
  const double sntpMedian = Median(sntp);
  std::printf("rounds                   %d (failed exchanges: %d)\n", rounds, failures);
  std::printf("bare UDP round trip      median %8.1f us\n", bareMedian);
  std::printf("GetSNTP exchange         median %8.1f us\n", sntpMedian);
  std::printf("ratio                    %8.2fx (target: within 2x)\n", sntpMedian / bareMedian);
  return failures == 0 ? 0 : 1;
}
