// Wall time of one whole query process against chronyd on loopback:
// tidewell-sntp beside a minimal C client (one socket, one send, one receive)
// and, when installed, ntpdig (Debian: ntpsec-ntpdig). The programs take turns
// within each round, so all see the same load; the figure is each one's median.
// Usage: bench_sntp_cli [rounds]   (default 100; needs chronyd installed)
//
// ntpdig cannot be told a port, so with it chronyd serves on 127.0.0.1:123,
// which needs root and a free port 123; otherwise ntpdig is left out.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/Chronyd.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct TProgram {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> ms;
  int failures = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs the program once with its output thrown away; the wall time in ms, or
// a negative value when it could not start or did not exit with 0.
double RunOnce(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

std::string FindNtpdig() {
  for (const char* path : {"/usr/bin/ntpdig", "/usr/sbin/ntpdig", "/usr/local/bin/ntpdig"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  if (Chronyd::Program().empty()) {
    std::fprintf(stderr, "bench_sntp_cli: chronyd is not installed (Debian: chrony)\n");
    return 2;
  }
  std::string ntpdig = FindNtpdig();
  if (ntpdig.empty()) {
    std::printf("ntpdig left out: not installed (Debian: ntpsec-ntpdig)\n");
  } else if (geteuid() != 0) {
    std::printf("ntpdig left out: it asks port 123 only, and chronyd needs root to serve there\n");
    ntpdig.clear();
  }
  Chronyd server;
  if (!ntpdig.empty()) {
    server.UsePort(123);
    if (!server.Start()) {
      std::printf("ntpdig left out: chronyd cannot serve on 127.0.0.1:123 (%s)\n",
                  server.Error().c_str());
      ntpdig.clear();
      server.UsePort(0);
    }
  }
  if (!server.Running() && !server.Start()) {
    std::fprintf(stderr, "bench_sntp_cli: %s\n", server.Error().c_str());
    return 2;
  }

  std::vector<TProgram> programs = {
      {"minimal C client", {TW_MINIMAL_CLIENT, "127.0.0.1", server.PortText()}, {}, 0},
      {"tidewell-sntp", {TW_SNTP_PROGRAM, "127.0.0.1:" + server.PortText()}, {}, 0},
  };
  if (!ntpdig.empty()) programs.push_back({"ntpdig", {ntpdig, "-t", "1", "127.0.0.1"}, {}, 0});

  // Warm the page cache, then take turns in a new random order each round, so
  // that no program always runs right after the same other one.
  for (auto& p : programs) {
    for (int i = 0; i < 3; ++i) RunOnce(p.argv);
  }
  std::vector<std::size_t> order(programs.size());
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 random(12345);
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    for (const std::size_t k : order) {
      TProgram& p = programs[k];
      const double ms = RunOnce(p.argv);
      if (ms < 0) {
        ++p.failures;
      } else {
        p.ms.push_back(ms);
      }
    }
  }

  std::printf("rounds %d, chronyd on 127.0.0.1:%s\n", rounds, server.PortText().c_str());
  for (const TProgram& p : programs) {
    std::printf("%-18s median %8.3f ms  (failed runs: %d)\n", p.name.c_str(),
                p.ms.empty() ? 0.0 : Median(p.ms), p.failures);
  }
  const double minimal = Median(programs[0].ms), ours = Median(programs[1].ms);
  std::printf("tidewell-sntp / minimal client  %6.2fx (goal: at most 1.3x)\n", ours / minimal);
  if (programs.size() > 2 && !programs[2].ms.empty()) {
    std::printf("ntpdig / tidewell-sntp          %6.1fx (goal: at least 30x)\n",
                Median(programs[2].ms) / ours);
  }
  int failures = 0;
  for (const TProgram& p : programs) failures += p.failures;
  return failures == 0 ? 0 : 1;
}
