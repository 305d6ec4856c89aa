#include "ServerCheck.h"

#include "platform/Cancel.h"
#include "platform/Parallel.h"
#include "platform/Ping.h"
#include "platform/ServerName.h"

void TServerCheckRecord::Put(std::size_t index, const TServerCheck& check) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (index >= checks_.size()) return;
  if (check.Done && !checks_[index].Done) ++done_;
  checks_[index] = check;
}

std::size_t TServerCheckRecord::DoneCount() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

std::vector<TServerCheck> TServerCheckRecord::Snapshot() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return checks_;
}

void CheckServers(const TServerCheckPlan& plan, TServerCheckRecord& record, const TCancel* cancel) {
  auto cancelled = [cancel] { return cancel && cancel->Cancelled(); };
  RunEach(plan.Names.size(), plan.Width, cancel, [&](std::size_t i) {
    const std::string& name = plan.Names[i];
    TServerCheck check;
    // The time, and a ping when none came.
    auto timeAndPing = [&] {
      TTimeQuery query = plan.Query;
      query.Server = name;
      // With authenticated time a name's ":port" is its key exchange's: the
      // time is asked at the host's time port.
      if (plan.Nts) {
        const std::string host = QueryAddress(name, std::string()).Host;
        query.Server = host.find(':') != std::string::npos ? "[" + host + "]" : host;
      }
      query.Nts = false;
      query.SyncTime = false;
      const TTimeAnswer answer = AskTimeServer(query, cancel);
      check.Answered = answer.Ok;
      check.Sample = answer.Sample;
      check.Failure = answer.Failure;
      // The very address asked is pinged, with no look-up of its own (one
      // that hung would hold up the test); a name without one is not.
      if (answer.Ok || answer.Address.empty() || cancelled()) return;
      TPINGSend ping;
      ping.Timeout = plan.PingTimeoutMs;
      ping.Cancel = cancel;
      check.Pinged = true;
      check.Echoed = ping.Ping(answer.Address);
    };
    // Whether it offers authenticated time: one key exchange, kept for the next sync.
    auto keyExchange = [&] {
      TNtsClient nts;
      nts.TargetHost = name;
      nts.Timeout = plan.Query.Timeout;
      nts.Cancel = cancel;
      check.Nts = nts.KeyExchange();
      check.NtsAsked = true;
    };
    if (plan.Nts) {
      // Side by side: each writes fields of its own.
      RunEach(2, 2, cancel, [&](std::size_t part) { part == 0 ? timeAndPing() : keyExchange(); });
    } else {
      timeAndPing();
    }
    if (cancelled()) return;  // cut short: it says nothing about the server
    check.Done = true;
    record.Put(i, check);
  });
}
