#include "Worker.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

namespace {

// How long Cancel waits for a cancelled call's thread before letting it go.
constexpr std::chrono::milliseconds kLetGoAfter{300};

// Every runner there is (touched on the GUI thread only).
std::vector<TWorker*>& Runners() {
  static std::vector<TWorker*> runners;
  return runners;
}

}  // namespace

// What the caller's thread and the worker thread share for one call.
struct TWorker::TRun {
  TCancel cancel;
  std::unique_ptr<TTask> task;
  std::exception_ptr error;  // what the call threw, thrown again on the owner's thread

  std::mutex mutex;
  std::condition_variable endedChanged;
  bool ended = false;        // guarded by mutex
  TWorker* owner = nullptr;  // guarded by mutex; null once nobody waits for the result
};

TWorker::TWorker(QObject* parent) : QObject(parent) { Runners().push_back(this); }

TWorker::~TWorker() {
  Cancel();
  std::vector<TWorker*>& runners = Runners();
  runners.erase(std::remove(runners.begin(), runners.end(), this), runners.end());
}

bool TWorker::StartTask(std::unique_ptr<TTask> task) {
  if (running_) return false;
  auto run = std::make_shared<TRun>();
  run->task = std::move(task);
  run->owner = this;
  running_ = run;
  thread_ = std::thread([run] {
    try {
      const TCurrentCancel current(&run->cancel);
      run->task->Work(run->cancel);
    } catch (...) {
      run->error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(run->mutex);
    run->ended = true;
    run->endedChanged.notify_all();
    if (TWorker* owner = run->owner) {
      QMetaObject::invokeMethod(
          owner, [owner, run] { owner->Ended(run); }, Qt::QueuedConnection);
    }
  });
  return true;
}

void TWorker::Ended(const std::shared_ptr<TRun>& run) {
  if (run != running_) return;  // the late word of a call that was let go
  thread_.join();
  running_.reset();
  if (run->error) {
    if (waiting_) waiting_->quit();
    std::rethrow_exception(run->error);  // to the application's guard, as on the GUI thread
  }
  run->task->Done();
}

void TWorker::Cancel() {
  if (!running_) return;
  const std::shared_ptr<TRun> run = std::move(running_);
  run->cancel.Cancel();
  bool ended;
  {
    std::unique_lock<std::mutex> lock(run->mutex);
    run->owner = nullptr;
    ended = run->endedChanged.wait_for(lock, kLetGoAfter, [&run] { return run->ended; });
  }
  if (ended)
    thread_.join();
  else
    thread_.detach();  // it holds its own share of the call's state
  if (waiting_) waiting_->quit();
}

void TWorker::CancelAll() {
  const std::vector<TWorker*> runners = Runners();
  for (TWorker* runner : runners) runner->Cancel();
}
