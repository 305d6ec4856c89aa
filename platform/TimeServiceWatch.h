// The system time service's state for the GUI thread: asking the time-and-date
// service over the system bus may take up to its time-out (a bus that accepts
// and never answers), so the state is read on a worker of its own and the last
// answer is kept; readers on the GUI thread never wait.
#pragma once

#include <QObject>
#include <functional>

#include "TimeDate.h"

class TWorker;

class TTimeServiceWatch : public QObject {
  Q_OBJECT
 public:
  // read: how the state is found (on the worker thread; the current call's
  // cancellation handle ends its waits).
  explicit TTimeServiceWatch(std::function<TSystemTimeService()> read, QObject* parent = nullptr);

  // The last answer; inactive until the first read has returned.
  const TSystemTimeService& Last() const { return last_; }
  // Starts a read unless one is running; changed() follows when its answer differs.
  void Refresh();
  // Whether a read is running.
  bool Reading() const;

 signals:
  void changed();

 private:
  std::function<TSystemTimeService()> read_;
  TWorker* worker_;
  TSystemTimeService last_;
};
