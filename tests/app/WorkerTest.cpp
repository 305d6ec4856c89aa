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
#include <string>
#include <thread>

#include "net/Sntpsend.h"
#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/Worker.h"
#include "support/FakeClock.h"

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

// A clock whose request to set the time waits where no handle reaches (as a
// D-Bus SetTime or a name look-up can) and then uses its own members.
class TStuckClock final : public TSystemClock {
 public:
  TStuckClock(std::promise<void>& entered, std::shared_future<void> release)
      : entered_(entered), release_(std::move(release)) {}
  void GetSystemTime(TSystemTime& st) override { ReadOnlySystemClock().GetSystemTime(st); }
  bool SetSystemTime(const TSystemTime&) override {
    entered_.set_value();
    release_.wait();
    lastRefusal_ = TClockRefusal::NoRight;
    return answer_ == "set";
  }
  std::uint32_t GetTimeZoneInformation(TTimeZoneInformation& tz) override {
    return ReadOnlySystemClock().GetTimeZoneInformation(tz);
  }

 private:
  std::promise<void>& entered_;
  std::shared_future<void> release_;
  std::string answer_ = "refused";
};

// The end of the program lets go of a request to set the clock and drops the
// clock it installed; when the request lands afterwards, the clock is still
// there (under AddressSanitizer a freed one shows).
TEST(Worker, ASetTimeThatLandsAfterTheEndFindsItsClock) {
  std::promise<void> entered, release;
  // Shared: the let-go thread may still be inside set_value when the test has its answer.
  auto landed = std::make_shared<std::promise<TClockAction>>();
  std::future<TClockAction> answer = landed->get_future();
  ShareSystemClock(std::make_shared<TStuckClock>(entered, release.get_future().share()));
  {
    TWorker worker;
    ASSERT_TRUE(worker.Start(
        [landed](const TCancel&) {
          TSntpFailure failure;
          landed->set_value(SetClockByOffset(0.5, 3600, failure));
          return 0;
        },
        [](int) { FAIL() << "a call that was let go reported"; }));
    entered.get_future().wait();
    worker.Cancel();  // lets the call go
  }
  ShareSystemClock(nullptr);  // the program's own share goes with its end
  release.set_value();
  EXPECT_EQ(answer.get(), TClockAction::Refused);
  SetSystemClock(&FakeClock());
}

}  // namespace
