// The server test's blocking part: every server of a list is asked for the
// time by the plain query of net/TimeQuery.h (never setting the clock), with
// authenticated time on its key exchange runs beside that query (a name's
// ":port" is then the key exchange's, and the time is asked at the host's
// time port), and a server that gave no time is pinged at the address its
// query asked (a name that gave none is not pinged). Several servers are checked at once
// (platform/Parallel.h), each step within its own time-out. What each server
// showed goes into a record that another thread may read at any moment, so a
// test that is stopped still tells what it found.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "net/Nts.h"
#include "net/Sntpsend.h"
#include "net/TimeQuery.h"

class TCancel;

// What the test found out about one server.
struct TServerCheck {
  bool Done = false;      // every step ended (a server cut short by the cancellation is not done)
  bool Answered = false;  // it gave the time
  TSntpSample Sample;     // ... this one
  TSntpFailure Failure;   // why not
  bool Pinged = false;    // it gave no time from an address, which was pinged
  bool Echoed = false;    // ... and answered the ping
  bool NtsAsked = false;  // its key exchange ran
  TNtsFailure Nts = TNtsFailure::None;  // ... and how it went (None: it offers authenticated time)
};

struct TServerCheckPlan {
  std::vector<std::string> Names;  // as stored: a name or address, optionally ":port"
  // Port and Timeout of each time query; Server, Nts and SyncTime are set here.
  TTimeQuery Query;
  bool Nts = false;        // run each server's key exchange too (within Query.Timeout)
  int PingTimeoutMs = 1000;  // an echo from anywhere on earth takes well under this
  std::size_t Width = 32;    // servers checked at once
};

// The findings so far, one slot per name; safe to use from several threads.
class TServerCheckRecord {
 public:
  explicit TServerCheckRecord(std::size_t count) : checks_(count) {}
  void Put(std::size_t index, const TServerCheck& check);
  std::size_t DoneCount() const;
  std::vector<TServerCheck> Snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::vector<TServerCheck> checks_;
  std::size_t done_ = 0;
};

// Checks every server of plan into record; returns once all are done or cancel
// (may be null) has fired and the servers under way have ended.
void CheckServers(const TServerCheckPlan& plan, TServerCheckRecord& record, const TCancel* cancel);
