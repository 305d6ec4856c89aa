// Against chronyd on loopback, serving this machine's own clock: one GetSNTP
// exchange beside the bare round trip of a connected UDP socket to the same
// server, and the precision of whole queries through the one pipeline
// (AskTimeServer): the median |offset| and the count of negative delays.
// Usage: bench_sntp [rounds] [queries]   (defaults 2000 and 200; needs chronyd installed)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <vector>

#include "net/Sntpsend.h"
#include "net/TimeQuery.h"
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
  const int queries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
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

  // Whole queries as the program makes them: name, socket, exchange.
  TTimeQuery query;
  query.Server = "127.0.0.1:" + server.PortText();
  query.Timeout = 1000;
  std::vector<double> offsets, whole;
  int negative = 0;
  for (int i = 0; i < queries; ++i) {
    const auto start = Clock::now();
    const TTimeAnswer answer = AskTimeServer(query);
    whole.push_back(Micros(Clock::now() - start));
    if (!answer.Ok) {
      ++failures;
      continue;
    }
    offsets.push_back(std::fabs(answer.Sample.Offset) * 1e6);
    negative += answer.Sample.Delay < 0;
  }

  const double bareMedian = Median(bare);
  const double sntpMedian = Median(sntp);
  std::printf("rounds                   %d (failed exchanges: %d)\n", rounds, failures);
  std::printf("bare UDP round trip      median %8.1f us\n", bareMedian);
  std::printf("GetSNTP exchange         median %8.1f us\n", sntpMedian);
  std::printf("ratio                    %8.2fx (target: within 1.1x)\n", sntpMedian / bareMedian);
  std::printf("AskTimeServer query      median %8.1f us (own socket each time)\n", Median(whole));
  if (!offsets.empty()) {
    std::printf("|offset| over %d queries median %8.2f us (target: 20 us at most)\n", queries,
                Median(offsets));
  }
  std::printf("negative delays          %d of %d (target: none)\n", negative, queries);
  return failures == 0 ? 0 : 1;
}
