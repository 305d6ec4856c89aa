// A cancellation handle for the blocking calls that run off the GUI thread:
// Cancel() (from any thread) makes Fd() readable for good, so a wait that
// polls it beside its own descriptor ends at once. A call given no handle
// (nullptr) waits as before.
#pragma once

#include <poll.h>

#include <atomic>

class TCancel {
 public:
  TCancel();
  ~TCancel();
  TCancel(const TCancel&) = delete;
  TCancel& operator=(const TCancel&) = delete;

  void Cancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Readable once cancelled; -1 when no descriptor could be made (then a
  // wait that has begun runs its course; one not yet begun does not start).
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::atomic<bool> cancelled_{false};
};

// The handle of the call running on this thread, or null: TWorker sets it
// around its call, so that waits deep below it (the clock seam's, the system
// bus's) end with the call without each layer passing the handle on.
const TCancel* CurrentCancel();
class TCurrentCancel {
 public:
  explicit TCurrentCancel(const TCancel* cancel);
  ~TCurrentCancel();
  TCurrentCancel(const TCurrentCancel&) = delete;
  TCurrentCancel& operator=(const TCurrentCancel&) = delete;

 private:
  const TCancel* previous_;
};

// poll() on one descriptor that also ends when cancel fires: poll()'s result,
// or -1 with errno ECANCELED once cancelled (before or during the wait).
// cancel may be null.
int PollOrCancel(pollfd& p, int timeoutMs, const TCancel* cancel);
