// The runner of blocking calls: the call runs on a thread of its own while
// the GUI thread keeps handling events, its result comes back on the GUI
// thread, and a cancelled call is let go at once and never reports.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/Cancel.h"
#include "platform/Worker.h"

namespace {

// Waits up to 20 s on a pipe nobody writes to, or until the handle fires;
// true when the handle ended the wait.
bool WaitForCancel(const TCancel& cancel) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pollfd p{fds[0], POLLIN, 0};
  const bool cancelled = PollOrCancel(p, 20000, &cancel) < 0 && errno == ECANCELED;
  close(fds[0]);
  close(fds[1]);
  return cancelled;
}

TEST(Worker, ResultComesBackOnTheGuiThreadWhileItsEventsGoOn) {
  TWorker worker;
  std::promise<int> fromGui;
  // The call needs the GUI thread to hand it a value: it can only finish if
  // the GUI thread keeps running its timers while it waits.
  QTimer::singleShot(50, [&] { fromGui.set_value(41); });
  const auto gui = std::this_thread::get_id();
  std::thread::id ranOn;
  const auto result = worker.Run([&, future = fromGui.get_future()](const TCancel&) mutable {
    ranOn = std::this_thread::get_id();
    return future.get() + 1;
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
  EXPECT_NE(ranOn, gui);
  EXPECT_FALSE(worker.Busy());

  // Start: done runs later, on the GUI thread, and one call at a time.
  std::thread::id doneOn;
  int got = 0;
  ASSERT_TRUE(worker.Start([](const TCancel&) { return 7; },
                           [&](int v) {
                             got = v;
                             doneOn = std::this_thread::get_id();
                           }));
  EXPECT_TRUE(worker.Busy());
  EXPECT_FALSE(worker.Start([](const TCancel&) { return 0; }, [](int) { FAIL(); }));
  EXPECT_FALSE(worker.Run([](const TCancel&) { return 0; }).has_value());
  EXPECT_EQ(got, 0) << "done ran before the event loop did";
  QElapsedTimer t;
  t.start();
  while (worker.Busy() && t.elapsed() < 5000) QCoreApplication::processEvents();
  EXPECT_EQ(got, 7);
  EXPECT_EQ(doneOn, gui);
}

TEST(Worker, CancelledCallsEndAtOnceAndNeverReport) {
  struct Row {
    const char* name;
    std::function<void(TWorker*&)> cancel;  // from a timer while the call waits
  };
  const Row rows[] = {
      {"Cancel", [](TWorker*& w) { w->Cancel(); }},
      {"CancelAll", [](TWorker*&) { TWorker::CancelAll(); }},
      {"the runner destroyed",
       [](TWorker*& w) {
         delete w;
         w = nullptr;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* worker = new TWorker;
    std::atomic<bool> sawCancel{false};
    bool done = false;
    ASSERT_TRUE(worker->Start(
        [&sawCancel](const TCancel& cancel) {
          sawCancel = WaitForCancel(cancel);
          return 0;
        },
        [&](int) { done = true; }));
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(100, [&] { row.cancel(worker); });
    while (!sawCancel && t.elapsed() < 5000) QCoreApplication::processEvents();
    EXPECT_TRUE(sawCancel);
    EXPECT_LT(t.elapsed(), 1000);
    // Whatever was posted meanwhile is handled: done stays away.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    if (worker) {
      EXPECT_FALSE(worker->Busy());
    }
    delete worker;
  }
}

TEST(Worker, RunGivesNothingWhenTheApplicationLoopEnds) {
  TWorker worker;
  std::optional<int> result = 1;
  QElapsedTimer t;
  QTimer::singleShot(0, [&] {
    t.start();
    QTimer::singleShot(100, [] { QCoreApplication::quit(); });
    result = worker.Run([](const TCancel& cancel) { return WaitForCancel(cancel) ? 1 : 2; });
  });
  QApplication::exec();
  EXPECT_FALSE(result.has_value());
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_FALSE(worker.Busy());
  // And a call started afterwards runs normally.
  EXPECT_EQ(worker.Run([](const TCancel&) { return 3; }), 3);
}

TEST(Worker, ACallThatIgnoresTheHandleIsLetGo) {
  std::atomic<bool> finished{false};
  {
    TWorker worker;
    ASSERT_TRUE(worker.Start(
        [&finished](const TCancel&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          finished = true;
          return 0;
        },
        [](int) { FAIL() << "a call that was let go reported"; }));
    QElapsedTimer t;
    t.start();
    worker.Cancel();
    EXPECT_LT(t.elapsed(), 1000) << "Cancel waited for the call";
    EXPECT_FALSE(worker.Busy());
  }
  // It ends on its own, touching nothing of the runner that is gone.
  QElapsedTimer t;
  t.start();
  while (!finished && t.elapsed() < 5000) QCoreApplication::processEvents();
  EXPECT_TRUE(finished);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  QCoreApplication::processEvents();
}

}  // namespace
