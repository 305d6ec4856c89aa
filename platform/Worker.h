// TWorker: runs one blocking, cancellable call at a time on a thread of its
// own and hands the result back on the thread that owns the runner (the GUI
// thread) by a queued call. The thread exists only while a call runs, so
// nothing wakes up while the program is idle. The call gets a cancellation
// handle for its waits (on its thread also as CurrentCancel(), for the waits
// of the layers below it); it owns (or shares) everything it touches and
// touches no widget, since a call that was let go may outlive its runner.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "Cancel.h"

class TWorker : public QObject {
  Q_OBJECT
 public:
  explicit TWorker(QObject* parent = nullptr);
  ~TWorker() override;  // cancels a running call

  // Starts work(cancel) on a new thread; once it has returned, done(result)
  // runs on this object's thread, unless the call was cancelled first.
  // False (nothing started) while another call runs.
  template <class Work, class Done>
  bool Start(Work work, Done done) {
    return StartTask(std::make_unique<TTaskOf<Work, Done>>(std::move(work), std::move(done)));
  }

  // Start, then wait for the result in a local event loop: paints, timers,
  // the tray and the end signals are handled meanwhile, and input to a
  // disabled window is dropped. The result, or nullopt when the call was
  // cancelled (Cancel, CancelAll, or the application's event loop ended).
  template <class Work>
  auto Run(Work work) -> std::optional<std::invoke_result_t<Work&, const TCancel&>> {
    using Result = std::invoke_result_t<Work&, const TCancel&>;
    std::optional<Result> result;
    QEventLoop loop;
    if (!Start(std::move(work), [&](Result r) {
          result.emplace(std::move(r));
          loop.quit();
        })) {
      return std::nullopt;
    }
    waiting_ = &loop;
    loop.exec();  // returns at once when the application is ending
    waiting_ = nullptr;
    if (Busy()) Cancel();
    return result;
  }

  bool Busy() const { return running_ != nullptr; }
  // Fires the running call's handle and lets the call go: its done never
  // runs. Waits a moment for the thread to end; a call stuck where no handle
  // reaches (a name look-up) is left to end on its own.
  void Cancel();
  // Cancel for every runner there is: the end of the program.
  static void CancelAll();

 private:
  struct TTask {
    virtual ~TTask() = default;
    virtual void Work(const TCancel& cancel) = 0;  // on the worker thread
    virtual void Done() = 0;                       // on the owner's thread
  };
  template <class W, class D>
  struct TTaskOf final : TTask {
    TTaskOf(W w, D d) : work(std::move(w)), done(std::move(d)) {}
    void Work(const TCancel& cancel) override { result.emplace(work(cancel)); }
    void Done() override { done(std::move(*result)); }
    W work;
    D done;
    std::optional<std::invoke_result_t<W&, const TCancel&>> result;
  };
  struct TRun;

  bool StartTask(std::unique_ptr<TTask> task);
  void Ended(const std::shared_ptr<TRun>& run);

  std::shared_ptr<TRun> running_;
  std::thread thread_;
  QEventLoop* waiting_ = nullptr;
};
