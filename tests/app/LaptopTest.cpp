// A laptop's life: resume from suspend and network changes heard from the
// stand-ins of logind and NetworkManager on a private bus, the retries after
// a background synchronization got no answer, a schedule that counts the time
// asleep, and sets of the clock by others.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTest>
#include <memory>

#include "Main.h"
#include "TrayIcon.h"
#include "platform/ClockWatch.h"
#include "platform/SystemEvents.h"
#include "support/FakeClock.h"
#include "support/FakeSntpServer.h"
#include "support/Helpers.h"
#include "support/TimeDateBus.h"

namespace {

// The boot-time clock the schedule reads, moved by hand.
std::int64_t fakeNow = 0;
std::int64_t FakeNow() { return fakeNow; }

class Laptop : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock().Reset();
    ASSERT_TRUE(dir.isValid());
    const QString dat = dir.path() + "/dat";
    ASSERT_TRUE(QDir().mkpath(dat));
    ASSERT_TRUE(QFile::copy(TW_TEST_DATA "/app/dat/config.dat", dat + "/config.dat"));
    ASSERT_TRUE(QFile::copy(TW_TEST_DATA "/app/dat/server.dat", dat + "/server.dat"));
  }
  void TearDown() override {
    form.reset();
    bus.reset();
    TTimer::SetNowForTests(nullptr);
  }
  // A private bus with the stand-ins (none without setup), then the window on
  // it.
  void Start(const TTimeDateBus::Setup* setup) {
    if (setup) {
      if (!TTimeDateBus::DaemonInstalled()) GTEST_SKIP() << "dbus-daemon is not installed";
      bus = std::make_unique<TTimeDateBus>(*setup);
      ASSERT_TRUE(bus->Ok()) << bus->Why();
    }
    form = std::make_unique<TfrmMain>(dir.path().toStdString() + "/");
    ASSERT_TRUE(server.Ok());
    form->Prefs->Server = server.Address();
    form->SntpPort = server.PortText();
    form->SntpTimeout = 200;  // the silent server's no-answer comes soon
    form->Prefs->Interval = true;
    form->Prefs->IntervalH = 1;
    form->Prefs->IntervalM = 0;
    if (setup && setup->network) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return form->Events->NetworkState() == setup->state; }));
    }
  }
  // A private bus with logind's stand-in alone, the window on it.
  void StartWithLogind() {
    TTimeDateBus::Setup setup;
    setup.service = false;
    setup.login = true;
    Start(&setup);
    if (IsSkipped()) return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Events->Subscribed(); }));
  }
  // The start-up synchronization (when AutoStart is on) and the first tick.
  void Settle(bool autoStart) {
    form->Prefs->AutoStart = autoStart;
    form->FormActivate();
    form->TimerTimer();
  }
  void Answer() {
    server.SetDefault(FakeSntpServer::Step::Answer(FakeSntpServer::AnswerAt(GetUTTime())));
  }
  std::size_t Queries() const { return server.Requests().size(); }
  bool WaitForQueries(std::size_t n) {
    return QTest::qWaitFor([&] { return Queries() >= n; }, 10000);
  }

  QTemporaryDir dir;
  FakeSntpServer server;  // silent until told to answer
  std::unique_ptr<TTimeDateBus> bus;
  std::unique_ptr<TfrmMain> form;
};

TEST_F(Laptop, ResumeFromSuspendSynchronizes) {
  StartWithLogind();
  if (IsSkipped()) return;
  Answer();
  Settle(false);

  ASSERT_TRUE(bus->Command("sleep 1"));  // going to sleep: nothing yet
  ASSERT_TRUE(bus->Command("sleep 0"));
  ASSERT_TRUE(WaitForQueries(1));
  EXPECT_EQ(FakeClock().SetRequests.size(), 1u);
  EXPECT_EQ(Queries(), 1u);
  EXPECT_FALSE(form->RetryTimer->Enabled());
  EXPECT_TRUE(form->Tray->Tip().startsWith(QLatin1String("Tidewell\nClock stepped by ")))
      << form->Tray->Tip().toStdString();
}

TEST_F(Laptop, TheNetworkComingBackRetriesAFailedStartupSync) {
  TTimeDateBus::Setup setup;
  setup.service = false;
  setup.network = true;
  setup.state = 70;
  Start(&setup);
  if (IsSkipped()) return;
  Settle(true);  // the silent server: no answer
  ASSERT_EQ(Queries(), 1u);
  EXPECT_TRUE(form->RetryTimer->Enabled());

  ASSERT_TRUE(bus->Command("state 20"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Events->Online(); }));
  EXPECT_EQ(Queries(), 1u);
  Answer();
  ASSERT_TRUE(bus->Command("state 70"));  // long before the 30 s retry
  ASSERT_TRUE(WaitForQueries(2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->RetryTimer->Enabled(); }));
  EXPECT_EQ(FakeClock().SetRequests.size(), 1u);
}

TEST_F(Laptop, OfflineNothingIsAttemptedUntilTheNetworkIsBack) {
  TTimeDateBus::Setup setup;
  setup.service = false;
  setup.network = true;
  setup.state = 20;
  Start(&setup);
  if (IsSkipped()) return;
  Settle(true);        // the start-up synchronization is owed
  form->TimerTimer();  // and so is the schedule's turn
  form->RetryTimerTimer();
  EXPECT_EQ(Queries(), 0u);
  EXPECT_FALSE(form->RetryTimer->Enabled());
  EXPECT_EQ(form->Tray->Tip(), "Tidewell") << "no failure is noted";

  ASSERT_TRUE(bus->Command("state 40"));  // connecting: still nothing
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->Events->NetworkState() == 40; }));
  EXPECT_EQ(Queries(), 0u);
  Answer();
  ASSERT_TRUE(bus->Command("state 70"));
  ASSERT_TRUE(WaitForQueries(1));
  EXPECT_EQ(FakeClock().SetRequests.size(), 1u);
  ASSERT_TRUE(bus->Command("state 20"));
  ASSERT_TRUE(bus->Command("state 70"));  // nothing owed any more
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->Events->NetworkState() == 70; }));
  QTest::qWait(0);
  EXPECT_EQ(Queries(), 1u);
}

TEST_F(Laptop, RetriesBackOffUntilTheScheduleTakesOver) {
  TTimer::SetNowForTests(&FakeNow);
  fakeNow = 1000000;
  Start(nullptr);
  form->Prefs->IntervalH = 2;  // the schedule's turn, two hours after the first tick
  Settle(false);
  const std::int64_t turn = form->Timer->Due();
  ASSERT_EQ(turn, fakeNow + 7200000);

  // From the schedule's failed turn on, each retry fails as well.
  const std::uint32_t expected[] = {30000,  60000,  120000, 240000, 480000, 900000,
                                    900000, 900000, 900000, 900000, 900000};
  fakeNow = turn;
  form->Timer->CheckDue();
  ASSERT_EQ(Queries(), 1u);
  std::size_t step = 0;
  for (; form->RetryTimer->Enabled(); ++step) {
    ASSERT_LT(step, std::size(expected));
    EXPECT_EQ(form->RetryTimer->Interval(), expected[step]) << "retry " << step;
    fakeNow += form->RetryTimer->Interval();
    form->RetryTimer->CheckDue();
    EXPECT_EQ(Queries(), step + 2);
  }
  // 30 s + 1 + 2 + 4 + 8 min, then 15-minute steps while one more ends before
  // the turn.
  EXPECT_EQ(step, std::size(expected));
  EXPECT_GE(fakeNow + 900000, form->Timer->Due());

  // The schedule's turn fails too: a new series from 30 s, which an answer
  // ends.
  fakeNow = form->Timer->Due();
  form->Timer->CheckDue();
  ASSERT_TRUE(form->RetryTimer->Enabled());
  EXPECT_EQ(form->RetryTimer->Interval(), 30000u);
  Answer();
  fakeNow += 30000;
  form->RetryTimer->CheckDue();
  EXPECT_FALSE(form->RetryTimer->Enabled());
  EXPECT_EQ(FakeClock().SetRequests.size(), 1u);
}

TEST_F(Laptop, AKissOfDeathIsNotRetried) {
  Start(nullptr);
  Settle(false);
  std::uint32_t s, f;
  FakeSntpServer::NtpWords(GetUTTime(), s, f);
  std::string kiss = FakeSntpServer::Packet(0xE4, 0, s, f, s, f);
  kiss.replace(12, 4, "RATE");
  server.ThenAnswer(kiss);
  form->TimerTimer();
  ASSERT_EQ(Queries(), 1u);
  EXPECT_FALSE(form->RetryTimer->Enabled());
  form->ExtraSync();  // the hold covers every background synchronization
  EXPECT_EQ(Queries(), 1u);
}

TEST_F(Laptop, AScheduleThatSleptPastItsTurnSynchronizesOnWaking) {
  TTimer::SetNowForTests(&FakeNow);
  fakeNow = 5000000;
  StartWithLogind();
  if (IsSkipped()) return;
  Answer();
  Settle(false);
  const std::int64_t turn = form->Timer->Due();
  ASSERT_EQ(turn, fakeNow + 3600000);

  fakeNow += 3 * 3600000;  // asleep for three hours
  ASSERT_TRUE(bus->Command("sleep 0"));
  ASSERT_TRUE(WaitForQueries(1));
  // The schedule's own turn: its next period counts from now.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->Timer->Enabled(); }));
  EXPECT_EQ(form->Timer->Due(), fakeNow + 3600000);
  QTest::qWait(0);
  EXPECT_EQ(Queries(), 1u) << "one synchronization, not one more for the resume";
}

TEST_F(Laptop, AClockSetByOthersReplansTheSchedule) {
  TTimer::SetNowForTests(&FakeNow);
  fakeNow = 5000000;
  Start(nullptr);
  Answer();
  Settle(false);
  EXPECT_TRUE(form->ClockWatch->Watching());
  form->ClockWatch->Notify();  // before the turn: nothing to do
  EXPECT_EQ(Queries(), 0u);
  fakeNow += 3600000;
  form->ClockWatch->Notify();
  EXPECT_EQ(Queries(), 1u);
  EXPECT_EQ(form->Timer->Due(), fakeNow + 3600000);
}

// ---- The bus side ----

TEST(SystemEvents, ReportsResumeNetworkStateAndMeteredConnections) {
  if (!TTimeDateBus::DaemonInstalled()) GTEST_SKIP() << "dbus-daemon is not installed";
  TTimeDateBus::Setup setup;
  setup.service = false;
  setup.login = true;
  setup.network = true;
  setup.state = 20;
  setup.metered = 1;
  TTimeDateBus bus(setup);
  ASSERT_TRUE(bus.Ok()) << bus.Why();
  TSystemEvents events;
  int resumed = 0;
  std::vector<std::uint32_t> changes;
  QObject::connect(&events, &TSystemEvents::Resumed, [&] { ++resumed; });
  QObject::connect(&events, &TSystemEvents::NetworkChanged,
                   [&](std::uint32_t previous) { changes.push_back(previous); });
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return events.Subscribed() && events.NetworkState() == 20 && events.Metered(); }));
  EXPECT_FALSE(events.Online());

  ASSERT_TRUE(bus.Command("sleep 1"));
  ASSERT_TRUE(bus.Command("sleep 0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return resumed > 0; }));
  ASSERT_TRUE(bus.Command("state 70"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return events.NetworkState() == 70; }));
  EXPECT_TRUE(events.Online());
  ASSERT_TRUE(bus.Command("metered 2"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !events.Metered(); }));
  QTest::qWait(0);
  EXPECT_EQ(resumed, 1) << "going to sleep is no resume";
  EXPECT_EQ(changes, (std::vector<std::uint32_t>{0, 20}));
}

TEST(SystemEvents, WithoutTheServicesOrTheBusTheNetworkCountsAsReachable) {
  if (!TTimeDateBus::DaemonInstalled()) GTEST_SKIP() << "dbus-daemon is not installed";
  {
    TTimeDateBus::Setup setup;
    setup.service = false;
    TTimeDateBus bus(setup);  // a bus with nobody on it
    ASSERT_TRUE(bus.Ok()) << bus.Why();
    TSystemEvents events;
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.Subscribed(); }));
    EXPECT_TRUE(events.Online());
    EXPECT_FALSE(events.Metered());
  }
  TSystemEvents none;  // the test main's address where no bus is
  EXPECT_FALSE(none.Connected());
  EXPECT_TRUE(none.Online());
}

TEST(SystemEvents, ABusThatGoesAwayLeavesTheNetworkReachable) {
  if (!TTimeDateBus::DaemonInstalled()) GTEST_SKIP() << "dbus-daemon is not installed";
  TTimeDateBus::Setup setup;
  setup.service = false;
  setup.network = true;
  setup.state = 20;
  auto bus = std::make_unique<TTimeDateBus>(setup);
  ASSERT_TRUE(bus->Ok()) << bus->Why();
  TSystemEvents events;
  ASSERT_TRUE(QTest::qWaitFor([&] { return events.NetworkState() == 20; }));
  bus.reset();  // the bus daemon ends
  ASSERT_TRUE(QTest::qWaitFor([&] { return !events.Connected(); }));
  EXPECT_TRUE(events.Online());
}

TEST(SystemEvents, ABusThatNeverSpeaksHoldsNothingUp) {
  TTempDir dir;
  const std::string path = (dir.path() / "mute").string();
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4),
            0);  // connections are taken in and never answered
  TScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + path);
  TSystemEvents events;
  bool loopRuns = false;
  QTimer::singleShot(0, [&] { loopRuns = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return loopRuns; }));
  EXPECT_TRUE(events.Online());
  close(listener);
}

}  // namespace
