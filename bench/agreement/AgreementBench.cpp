// A sync that may set the clock, of four servers on loopback (127.0.0.1 to
// 127.0.0.4, scripted servers answering with this machine's time at once),
// through the agreement path as the tray runs it (each query a burst, all at
// once, then the selection), with the clock left alone: the wall time of
// whole syncs, median and longest.
// Usage: bench_agreement [rounds]   (default 20)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/AgreedTime.h"
#include "support/FakeSntpServer.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::vector<std::unique_ptr<FakeSntpServer>> servers;
  std::vector<TTimeQuery> queries;
  for (int i = 1; i <= 4; ++i) {
    auto server = std::make_unique<FakeSntpServer>("127.0.0." + std::to_string(i));
    if (!server->Ok()) {
      std::fprintf(stderr, "bench_agreement: cannot bind 127.0.0.%d\n", i);
      return 2;
    }
    FakeSntpServer::Step now;
    now.build = [](const std::string&, TDateTime, TDateTime sending) {
      return FakeSntpServer::AnswerAt(sending);
    };
    server->SetDefault(now);
    TTimeQuery query;
    query.Server = server->Address() + ":" + server->PortText();
    query.Timeout = 3000;  // as the tray asks several servers
    query.Burst = 3;
    query.SyncTime = false;  // a benchmark never sets the clock
    queries.push_back(query);
    servers.push_back(std::move(server));
  }
  std::vector<double> ms;
  int agreed = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const TAgreedTime sync = AskAgreedTime(queries, nullptr);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    if (sync.Agreement.Kind == TAgreement::TKind::Majority && sync.Agreement.Agreeing.size() == 4)
      ++agreed;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("agreement sync of 4 loopback servers, %d rounds: median %.1f ms, longest %.1f ms "
              "(goal: 3000 ms), all four agreed in %d\n",
              rounds, ms[ms.size() / 2], ms.back(), agreed);
  return 0;
}
