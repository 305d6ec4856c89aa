// Measures authenticated time against chronyd serving NTS on loopback, with a
// certificate of a test authority made for the run: one sync that starts with
// a key exchange, one exchange with a kept cookie, and beside them a plain
// GetNTP exchange with the same server. Alternated, so all see the same load.
// Usage: bench_nts [rounds]   (default 300; needs chronyd installed)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/Nts.h"
#include "net/Sntpsend.h"
#include "support/Chronyd.h"
#include "support/TestPki.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename F>
double Time(F f, bool& ok) {
  const auto start = Clock::now();
  ok = f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  if (Chronyd::Program().empty()) {
    std::fprintf(stderr, "bench_nts: chronyd is not installed (Debian: chrony)\n");
    return 2;
  }
  char folder[] = "/tmp/tw-bench-nts-XXXXXX";
  if (!mkdtemp(folder)) return 2;
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{folder};
  TTestCert authority, server;
  if (!MakeTestAuthority(folder, "authority", "Tidewell Bench Authority", authority) ||
      !MakeTestServerCert(authority, folder, "server", {"localhost"}, -1, 30, server)) {
    std::fprintf(stderr, "bench_nts: cannot make the certificates\n");
    return 2;
  }
  setenv("SSL_CERT_FILE", authority.certFile.c_str(), 1);
  Chronyd chronyd;
  chronyd.ServeNts(server.certFile, server.keyFile);
  if (!chronyd.Start()) {
    std::fprintf(stderr, "bench_nts: %s\n", chronyd.Error().c_str());
    return 2;
  }

  TNtsClient nts;
  nts.TargetHost = "localhost:" + std::to_string(chronyd.KePort());
  nts.Timeout = 2000;
  TSNTPSend plain;
  plain.TargetHost = "127.0.0.1";
  plain.TargetPort = chronyd.PortText();
  plain.Timeout = 1000;

  const auto fullSync = [&] {
    NtsSessions().Clear();
    return nts.GetNTP() == TNtsFailure::None;
  };
  const auto keptCookie = [&] { return nts.GetNTP() == TNtsFailure::None; };
  const auto plainExchange = [&] { return plain.GetNTP(); };
  bool ok;
  for (int i = 0; i < 20; ++i) {
    Time(fullSync, ok);
    Time(keptCookie, ok);
    Time(plainExchange, ok);
  }
  std::vector<double> full, kept, bare;
  int failures = 0;
  for (int i = 0; i < rounds; ++i) {
    full.push_back(Time(fullSync, ok));
    failures += !ok;
    kept.push_back(Time(keptCookie, ok));
    failures += !ok;
    bare.push_back(Time(plainExchange, ok));
    failures += !ok;
  }
  const double f = Median(full), k = Median(kept), b = Median(bare);
  std::printf("rounds                            %d (failed: %d)\n", rounds, failures);
  std::printf("plain GetNTP exchange             median %9.1f us\n", b);
  std::printf("NTS exchange with a kept cookie   median %9.1f us  (%.2fx plain)\n", k, k / b);
  std::printf("NTS sync with key exchange        median %9.1f us  (%.2fx plain)\n", f, f / b);
  return failures == 0 ? 0 : 1;
}
