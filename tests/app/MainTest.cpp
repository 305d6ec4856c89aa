// The main window's state machine: splash, first tick, schedule, tray icon,
// start-up and periodic synchronization, and the ordered shut-down.
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <climits>
#include <functional>
#include <memory>

#include "Main.h"
#include "TrayIcon.h"
#include "controls/Text.h"
#include "net/Nts.h"
#include "net/Sntpsend.h"
#include "net/SyncReason.h"
#include "platform/RealClock.h"
#include "support/Chronyd.h"
#include "support/FakeClock.h"
#include "support/FakeSntpServer.h"
#include "support/Helpers.h"
#include "support/ModalWatch.h"
#include "support/NtsRelay.h"
#include "support/NtsServer.h"
#include "support/TimeDateBus.h"
#include "ui_Main.h"

namespace {

// A folder with dat/ holding the test data files.
bool MakeAppDir(const QTemporaryDir& dir) {
  const QString dat = dir.path() + "/dat";
  return QDir().mkpath(dat) &&
         QFile::copy(TW_TEST_DATA "/app/dat/config.dat", dat + "/config.dat") &&
         QFile::copy(TW_TEST_DATA "/app/dat/server.dat", dat + "/server.dat");
}

// The tooltip after a sync that stepped the clock.
bool SaysStepped(const QString& tip) {
  return tip.startsWith(QLatin1String("Tidewell\nClock stepped by "));
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the event loop until something ends it; false when nothing did in time.
bool RunLoop(int timeoutMs = 5000) {
  bool timedOut = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::exit(1);
  });
  guard.start(timeoutMs);
  QApplication::exec();
  return !timedOut;
}

// Runs check on the GUI thread every few milliseconds until it returns true
// (while a synchronization waits in its own event loop).
void WhileWaiting(QObject* context, std::function<bool()> check) {
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, check = std::move(check)] {
    if (check()) timer->deleteLater();
  });
  timer->start(10);
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock().Reset();
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(MakeAppDir(dir));
    form = std::make_unique<TfrmMain>(AppDir());
  }
  void TearDown() override {
    frmOptions = nullptr;
    frmInfo = nullptr;
    form.reset();
    SetSystemClock(&FakeClock());
  }
  std::string AppDir() const { return dir.path().toStdString() + "/"; }
  QString DatFile(const char* name) const { return dir.path() + "/dat/" + name; }
  // A server that answers every query with the current time.
  void ServeTime(FakeSntpServer& server) {
    ASSERT_TRUE(server.Ok());
    server.SetDefault(FakeSntpServer::Step::Answer(FakeSntpServer::AnswerAt(GetUTTime())));
    form->Prefs->Server = server.Address();
    form->SntpPort = server.PortText();
  }

  QTemporaryDir dir;
  std::unique_ptr<TfrmMain> form;
};

TEST_F(MainWindow, ConstructionLoadsSettingsAndStartsTheSplashCountdown) {
  EXPECT_EQ(form->AppDir, AppDir());
  EXPECT_EQ(frmMain, form.get());
  EXPECT_FALSE(form->Prefs->AutoStart);  // from the test config.dat
  EXPECT_EQ(form->Prefs->Server, "127.0.0.1");
  EXPECT_EQ(form->Prefs->Servers->Count(), 2);
  EXPECT_TRUE(form->FirstTick);
  EXPECT_TRUE(form->Timer->Enabled());
  EXPECT_EQ(form->Timer->Interval(), 3000u);
  EXPECT_FALSE(form->Tray->IsAdded());
  EXPECT_EQ(form->size(), QSize(228, 61));
  // The pictures are there, and the busy one is another picture.
  EXPECT_FALSE(form->AppIcon.pixmap(32, 32).isNull());
  EXPECT_FALSE(form->BusyIcon.pixmap(32, 32).isNull());
  EXPECT_NE(form->AppIcon.pixmap(32, 32).toImage(), form->BusyIcon.pixmap(32, 32).toImage());
  EXPECT_FALSE(form->ui->imgMain->pixmap().isNull());
  EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
  // The language texts are on the menu (English: texts 5, 6, 7).
  EXPECT_EQ(form->pitOptions->text(), tw::Ui(form->Locale->GetText(5)));
  EXPECT_EQ(form->pitExit->text(), tw::Ui(form->Locale->GetText(7)));
}

TEST_F(MainWindow, FirstTickAddsIconHidesWindowAndSetsTheSchedule) {
  struct Row {
    const char* name;
    bool interval;
    int hours, minutes;
    std::uint32_t period;  // what the timer holds
    bool active;           // whether a countdown runs
    int effective;         // what QTimer runs with (when active)
  };
  const Row rows[] = {
      {"default hour", true, 1, 0, 3600000u, true, 3600000},
      {"interval off stops the timer", false, 1, 0, 3600000u, false, 0},
      {"zero period: enabled, never fires", true, 0, 0, 0u, false, 0},
      {"largest the dialog allows", true, 168, 59, 608340000u, true, 608340000},
      {"huge value from the file is held", true, 1000, 0, 3600000000u, true, INT_MAX},
      {"negative value wraps unsigned", true, -1, 0, 4291367296u, true, INT_MAX},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    form.reset();
    form = std::make_unique<TfrmMain>(AppDir());
    form->Prefs->Interval = row.interval;
    form->Prefs->IntervalH = row.hours;
    form->Prefs->IntervalM = row.minutes;
    form->ShowSplash();
    ASSERT_TRUE(form->isVisible());

    form->TimerTimer();

    EXPECT_FALSE(form->FirstTick);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->Tray->IsAdded());
    EXPECT_EQ(form->Tray->Tip(), "Tidewell");
    EXPECT_EQ(form->Tray->IconKey(), form->AppIcon.cacheKey());
    EXPECT_EQ(form->Timer->Enabled(), row.interval);
    EXPECT_EQ(form->Timer->Interval(), row.period);
    EXPECT_EQ(form->Timer->IsActive(), row.active);
    if (row.active) {
      EXPECT_EQ(form->Timer->EffectiveInterval(), row.effective);
    }
  }
}

TEST_F(MainWindow, TooltipIsTheNameWithTheTextWithin127Characters) {
  EXPECT_FALSE(form->UpdateTrayIcon(true, "no icon yet"));
  form->TimerTimer();

  EXPECT_TRUE(form->UpdateTrayIcon(true, ""));
  EXPECT_EQ(form->Tray->Tip(), "Tidewell");  // no line break
  EXPECT_EQ(form->Tray->IconKey(), form->BusyIcon.cacheKey());

  // Too long: it ends after the last whole word that fits.
  std::string text;
  while (text.size() < 200) text += "word ";
  EXPECT_TRUE(form->UpdateTrayIcon(false, text));
  const QString tip = form->Tray->Tip();
  EXPECT_LE(tip.size(), 127);
  EXPECT_TRUE(tip.startsWith("Tidewell\nword word ")) << tip.toStdString();
  EXPECT_TRUE(tip.endsWith(" word...")) << tip.toStdString();
  EXPECT_EQ(form->Tray->IconKey(), form->AppIcon.cacheKey());

  // Windows-1252 text reaches the tooltip as Unicode.
  form->UpdateTrayIcon(true,
                       "Pr\xFC"
                       "fe");
  EXPECT_EQ(form->Tray->Tip(), QString::fromUtf8("Tidewell\nPrüfe"));
}

// Long reasons in both languages: whole when they fit, else their short form,
// never a cut command (a cut helper path would name another program).
TEST(TrayTip, ALongReasonGivesWayToItsShortFormAndNothingIsCut) {
  TSntpFailure noRight;
  noRight.Fault = TSntpFault::SetRefused;
  noRight.Refusal = TClockRefusal::NoRight;
  TSntpFailure tooFar;
  tooFar.Fault = TSntpFault::TooFar;
  tooFar.DifferenceMs = 3 * 3600000 + 4000;
  TSntpFailure noAnswer;
  noAnswer.Fault = TSntpFault::NoAnswer;
  struct Row {
    const char* name;
    TSntpFailure failure;
    std::string helper;
    bool whole;  // the whole reason fits, in either language
  } rows[] = {
      {"no right, short path", noRight, "/opt/tw/tidewell-settime", true},
      {"no right, installed for the user", noRight,
       "/home/someone/.local/lib/tidewell/tidewell-settime", false},
      {"an hour away, whole hours", tooFar, "", false},
      {"no answer", noAnswer, "", true},
  };
  for (int language : {0, 1}) {
    TLocale locale;
    locale.SetLanguage(language);
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (language ? " (German)" : " (English)"));
      const std::string whole = SyncFailureText(locale, r.failure, r.helper);
      const std::string brief = NtsSyncFailureBrief(locale, TNtsFailure::None, r.failure);
      const std::string tip = TrayTipText(whole, brief);
      EXPECT_LE(tip.size(), kTrayTipLimit);
      EXPECT_EQ(tip == "Tidewell\n" + whole, r.whole) << tip;
      if (tip != "Tidewell\n" + whole) {
        EXPECT_EQ(tip, "Tidewell\n" + brief);
      }
      // A command is there whole or not at all.
      if (tip.find("setcap") != std::string::npos) {
        EXPECT_NE(tip.find(r.helper), std::string::npos);
      }
      EXPECT_EQ(tip.find("see Options") != std::string::npos ||
                    tip.find("siehe Optionen") != std::string::npos,
                tip != "Tidewell\n" + whole);
    }
  }
  // A line that is one word too long for the tooltip: nothing of it is shown.
  EXPECT_EQ(TrayTipText(std::string(300, 'x')), "Tidewell\n...");
  EXPECT_EQ(TrayTipText(""), "Tidewell");
}

// The start-up synchronization's failure is on the tooltip at once: whether
// the icon comes after it (the usual order: the splash stays 3 s) or before.
TEST_F(MainWindow, AFailedStartUpSyncSaysWhyOnTheTooltipAtOnce) {
  for (bool iconFirst : {false, true}) {
    SCOPED_TRACE(iconFirst ? "icon first" : "sync first");
    FakeClock().Reset();
    form.reset();
    form = std::make_unique<TfrmMain>(AppDir());
    FakeSntpServer server;
    ServeTime(server);
    form->Prefs->AutoStart = true;
    FakeClock().AllowSet = false;  // no right to set the clock
    if (iconFirst) form->AddTrayIcon();
    form->FormActivate();
    if (!iconFirst) form->TimerTimer();  // the first tick adds the icon
    ASSERT_TRUE(form->Tray->IsAdded());
    const QString tip = form->Tray->Tip();
    EXPECT_TRUE(tip == tw::Ui("Tidewell\n" + form->IdleNote()) ||
                tip == "Tidewell\nNo right to set the clock: see Options")
        << tip.toStdString();
    EXPECT_TRUE(tip.contains("No right to set the clock")) << tip.toStdString();
  }
}

TEST_F(MainWindow, ARightClickOpensTheMenuAlsoWhileOptionsIsOpen) {
  // (A double click brings the open dialog to the front: the Options tests
  // show it; Exit from this menu during a server test: the server tests.)
  form->TimerTimer();
  for (const bool optionsOpen : {true, false}) {
    SCOPED_TRACE(optionsOpen ? "Options open" : "no dialog");
    int dummy = 0;
    frmOptions = optionsOpen ? reinterpret_cast<TfrmOptions*>(&dummy) : nullptr;
    // Other messages do nothing; a right click shows the menu.
    form->TrayMessage(512);
    EXPECT_FALSE(form->popTray->isVisible());
    form->TrayMessage(TTrayIcon::RightButtonUp);
    EXPECT_TRUE(form->popTray->isVisible());
    form->popTray->close();
    frmOptions = nullptr;
  }
}

TEST_F(MainWindow, AboutItemDoesNothingWhileAboutIsOpen) {
  form->TimerTimer();
  int dummy = 0;
  frmInfo = reinterpret_cast<TfrmInfo*>(&dummy);
  form->pitAboutClick();  // would block on a dialog (and fail through the watch) if it opened one
  EXPECT_EQ(modal::Pending(), 0);
  EXPECT_TRUE(form->Timer->Enabled());
}

TEST_F(MainWindow, OptionsOpensOverAboutAndEachRestoresItsOwnTimerRule) {
  // Closing the Options dialog writes the autostart entry: keep it in a scratch folder.
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

  form->TimerTimer();
  ASSERT_TRUE(form->Timer->Enabled());
  form->Prefs->Interval = false;  // what the nested Options dialog will leave behind

  bool sawAbout = false, sawOptions = false, menuOverAbout = false;
  bool timerInAbout = true, timerAfterOptions = true;
  modal::Expect([&](QWidget* about) {
    sawAbout = frmInfo != nullptr && about == reinterpret_cast<QWidget*>(frmInfo);
    timerInAbout = form->Timer->Enabled();
    form->TrayMessage(TTrayIcon::RightButtonUp);  // the menu works over About
    menuOverAbout = form->popTray->isVisible();
    form->popTray->close();
    // Not from inside this answer: the watch answers the next dialog only
    // once this answer has returned.
    QTimer::singleShot(0, about, [&, about] {
      modal::Expect([&](QWidget* options) {
        sawOptions = frmOptions != nullptr && options == reinterpret_cast<QWidget*>(frmOptions);
        options->close();
      });
      form->TrayMessage(TTrayIcon::DoubleClick);  // Options on top of About, until it closes
      timerAfterOptions = form->Timer->Enabled();
      about->close();
    });
  });
  form->pitAboutClick();

  EXPECT_TRUE(sawAbout);
  EXPECT_FALSE(timerInAbout);
  EXPECT_TRUE(menuOverAbout);
  EXPECT_TRUE(sawOptions);
  EXPECT_FALSE(timerAfterOptions) << "after Options the timer follows the settings";
  EXPECT_TRUE(form->Timer->Enabled()) << "after About the timer is as it was before About";
  EXPECT_EQ(frmInfo, nullptr);
  EXPECT_EQ(frmOptions, nullptr);
  EXPECT_EQ(modal::Pending(), 0);
  if (oldConfig.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST_F(MainWindow, StartupSyncRunsOnceAfterThePaintAndBeforeTheIcon) {
  struct Row {
    const char* name;
    bool autoStart;
    bool showSplash;  // false: the splash is never painted, the first tick makes up for it
    std::size_t queries;
  };
  const Row rows[] = {
      {"AutoStart off: no query", false, true, 0},
      {"AutoStart on: one query while the splash shows", true, true, 1},
      {"AutoStart on, never painted: one query at the first tick", true, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClock().Reset();
    form.reset();
    form = std::make_unique<TfrmMain>(AppDir());
    FakeSntpServer server;
    ServeTime(server);
    form->Prefs->AutoStart = row.autoStart;

    if (row.showSplash) {
      form->ShowSplash();
      ASSERT_TRUE(QTest::qWaitFor([&] { return form->StartupSyncDone(); }, 5000));
      EXPECT_FALSE(form->Tray->IsAdded());
      EXPECT_EQ(server.Requests().size(), row.queries);
    }
    form->TimerTimer();
    EXPECT_TRUE(form->Tray->IsAdded());
    EXPECT_EQ(server.Requests().size(), row.queries);
    // The query sets the clock.
    EXPECT_EQ(FakeClock().SetRequests.size(), row.queries);
  }
}

TEST_F(MainWindow, PeriodicTickSyncsWithBusyIconThenRestartsThePeriod) {
  FakeSntpServer server;
  ServeTime(server);
  server.SetDefault(FakeSntpServer::Step::Answer(FakeSntpServer::AnswerAt(GetUTTime()), 300));
  form->TimerTimer();  // first tick
  ASSERT_TRUE(form->Timer->Enabled());

  // Seen on the GUI thread while the server holds its answer back.
  QString tipDuring;
  qint64 iconDuring = 0;
  bool timerDuring = true;
  WhileWaiting(form.get(), [&] {
    if (server.Requests().empty()) return false;
    tipDuring = form->Tray->Tip();
    iconDuring = form->Tray->IconKey();
    timerDuring = form->Timer->Enabled();
    return true;
  });

  form->TimerTimer();

  ASSERT_EQ(server.Requests().size(), 1u);
  ASSERT_EQ(FakeClock().SetRequests.size(), 1u);
  EXPECT_EQ(tipDuring, "Tidewell\n" + tw::Ui(form->Locale->GetText(60)));
  EXPECT_EQ(iconDuring, form->BusyIcon.cacheKey());
  EXPECT_FALSE(timerDuring);
  EXPECT_TRUE(SaysStepped(form->Tray->Tip())) << form->Tray->Tip().toStdString();
  EXPECT_EQ(form->Tray->IconKey(), form->AppIcon.cacheKey());
  EXPECT_TRUE(form->Timer->Enabled());
  EXPECT_TRUE(form->Timer->IsActive());

  // The step is in the log.
  const QList<QByteArray> log = ReadFile(DatFile("sync.log")).split('\n');
  ASSERT_EQ(log.size(), 2);  // one line and its line feed
  EXPECT_TRUE(log[0].contains(" UTC  server 127.0.0.1  address 127.0.0.1  offset "))
      << log[0].toStdString();
  EXPECT_TRUE(log[0].endsWith("  stratum 2  by schedule")) << log[0].toStdString();
}

// A small offset is slewed where the clock can, a large one stepped: the
// tooltip and the step log say which, the tooltip in the user's language.
TEST_F(MainWindow, TheTooltipAndTheStepLogSayWhetherTheClockWasSlewedOrStepped) {
  FakeSntpServer server;
  ServeTime(server);
  form->TimerTimer();  // first tick
  const TDateTime now = EncodeDateTime(2026, 12, 17, 8, 0, 0);
  struct Row {
    double offset;
    const char* tip;
    const char* logEnd;
  } rows[] = {
      {0.2, "Tidewell\nClock slewed by +0.200 s", "  by schedule  applied slew"},
      {-10, "Tidewell\nClock stepped by -10.000 s", "  stratum 2  by schedule"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tip);
    FakeClock().Reset();
    FakeClock().Slews = true;
    FakeClock().Fixed = DateTimeToSystemTime(now);
    server.SetDefault(
        FakeSntpServer::Step::Answer(FakeSntpServer::AnswerAt(now + row.offset / 86400)));
    form->TimerTimer();
    EXPECT_EQ(form->Tray->Tip(), row.tip);
    const QList<QByteArray> log = ReadFile(DatFile("sync.log")).trimmed().split('\n');
    EXPECT_TRUE(log.back().endsWith(row.logEnd)) << log.back().toStdString();
  }
  form->Locale->SetLanguage(1);
  form->UpdateTrayIcon(false, std::string());
  EXPECT_EQ(form->Tray->Tip(), "Tidewell\nUhr um -10,000 s gestellt");
}

// Without the right to set the clock and without a helper, the real clock
// asks the system's time-and-date service (a stand-in on a private bus):
// background synchronizations never let it prompt.
TEST_F(MainWindow, BackgroundSyncsAskTheSystemServiceWithoutPromptingForTheServersTime) {
  if (!TTimeDateBus::DaemonInstalled()) GTEST_SKIP() << "dbus-daemon is not installed";
  struct Row {
    const char* name;
    bool startup;  // else a scheduled tick
    TTimeDateBus::Setup setup;
    const char* tipDuring;  // for a scheduled tick
  };
  const Row rows[] = {
      {"start-up", true, {}, nullptr},
      {"scheduled, no system time service", false, {}, "Tidewell\nSynchronizing time..."},
      {"scheduled, the service keeps the clock in step",
       false,
       {.ntp = true, .synced = true},
       "Tidewell\nSynchronizing time... (system time service active, clock "
       "synchronized)"},
      {"scheduled, the service is not in step yet",
       false,
       {.ntp = true},
       "Tidewell\nSynchronizing time... (system time service active, clock not "
       "synchronized)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TTimeDateBus bus(row.setup);
    ASSERT_TRUE(bus.Ok()) << bus.Why();
    TClockWithHelper serviceOnly("", kTimeService);
    SetSystemClock(&serviceOnly);
    form.reset();
    form = std::make_unique<TfrmMain>(AppDir());
    // The service's state is read off the GUI thread; the tooltip shows the last answer.
    form->TimeServiceWatch->Refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->TimeServiceWatch->Reading(); }, 5000));
    QString tipDuring;
    if (!row.startup) {
      WhileWaiting(form.get(), [&] {
        if (!form->Syncing()) return false;
        tipDuring = form->Tray->Tip();
        return true;
      });
    }
    FakeSntpServer server;
    ASSERT_TRUE(server.Ok());
    // 90 s ahead (within the 3600 s limit), answered after a moment so that the
    // tray can be looked at while the synchronization waits.
    const double ahead = 90.0 / 86400;
    FakeSntpServer::Step step = FakeSntpServer::Step::Answer("", 200);
    step.build = [ahead](const std::string&, TDateTime arrived, TDateTime sending) {
      std::uint32_t rxS, rxF, txS, txF;
      FakeSntpServer::NtpWords(arrived + ahead, rxS, rxF);
      FakeSntpServer::NtpWords(sending + ahead, txS, txF);
      return FakeSntpServer::Packet(0x24, 2, rxS, rxF, txS, txF);
    };
    server.SetDefault(step);
    form->Prefs->Server = server.Address();
    form->SntpPort = server.PortText();
    form->Prefs->AutoStart = row.startup;

    if (row.startup) {
      form->ShowSplash();
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return form->StartupSyncDone() && !form->Syncing(); }, 5000));
    } else {
      form->TimerTimer();  // first tick
      form->TimerTimer();
      EXPECT_EQ(tipDuring, row.tipDuring);
    }
    const auto calls = bus.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].interactive);
    EXPECT_FALSE(calls[0].allowInteractive);
    // The measured offset, relative to the service's clock: however long the
    // request takes (a prompt, a loaded machine), the clock is not made late.
    EXPECT_TRUE(calls[0].relative);
    EXPECT_NEAR(static_cast<double>(calls[0].usec), 90e6, 50000);
    form.reset();
    SetSystemClock(&FakeClock());
    form = std::make_unique<TfrmMain>(AppDir());
  }
}

TEST_F(MainWindow, TrayAnswersDuringASyncAndExitEndsItAtOnce) {
  FakeSntpServer server;  // silent
  ASSERT_TRUE(server.Ok());
  form->Prefs->Server = server.Address();
  form->SntpPort = server.PortText();
  form->SntpTimeout = 20000;
  form->TimerTimer();  // first tick

  bool busyIcon = false, menuOpened = false, optionsOpened = true;
  QElapsedTimer sinceExit;
  WhileWaiting(form.get(), [&] {
    if (server.Requests().empty()) return false;
    busyIcon = form->Tray->IconKey() == form->BusyIcon.cacheKey();
    form->TrayMessage(TTrayIcon::RightButtonUp);
    menuOpened = form->popTray->isVisible();
    form->TrayMessage(TTrayIcon::DoubleClick);  // waits for the synchronization
    optionsOpened = frmOptions != nullptr || QApplication::activeModalWidget() != nullptr;
    sinceExit.start();
    form->pitExit->trigger();
    return true;
  });
  form->TimerTimer();
  const qint64 took = sinceExit.elapsed();

  EXPECT_TRUE(busyIcon);
  EXPECT_TRUE(menuOpened);
  EXPECT_FALSE(optionsOpened);
  EXPECT_TRUE(form->QuitRequested());
  EXPECT_LT(took, 1000) << "ms from Exit until the synchronization gave up";
  EXPECT_TRUE(FakeClock().SetRequests.empty());
  EXPECT_EQ(form->Tray->IconKey(), form->AppIcon.cacheKey());
  // Options, asked for during the synchronization, stays closed once the end has begun.
  QTest::qWait(50);
  EXPECT_EQ(frmOptions, nullptr);
  EXPECT_EQ(modal::Pending(), 0);
}

TEST_F(MainWindow, OptionsAskedForDuringASyncOpensWhenItHasEnded) {
  QTemporaryDir config;  // closing Options writes the autostart entry
  ASSERT_TRUE(config.isValid());
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  FakeSntpServer server;
  ServeTime(server);
  server.SetDefault(FakeSntpServer::Step::Answer(FakeSntpServer::AnswerAt(GetUTTime()), 300));
  form->TimerTimer();  // first tick

  bool openDuringSync = true, syncDoneWhenOpen = false;
  WhileWaiting(form.get(), [&] {
    if (server.Requests().empty()) return false;
    form->TrayMessage(TTrayIcon::DoubleClick);
    openDuringSync = frmOptions != nullptr;
    return true;
  });
  modal::Expect([&](QWidget* options) {
    syncDoneWhenOpen = !form->Syncing() && FakeClock().SetRequests.size() == 1;
    options->close();
  });
  form->TimerTimer();
  EXPECT_FALSE(openDuringSync);
  EXPECT_TRUE(QTest::qWaitFor([] { return modal::Pending() == 0 && !frmOptions; }, 5000));
  EXPECT_TRUE(syncDoneWhenOpen);
  qunsetenv("XDG_CONFIG_HOME");
}

TEST_F(MainWindow, FailedPeriodicSyncSaysWhyOnTheTooltipAndTheScheduleGoesOn) {
  std::string closedPort;  // a loopback port nobody listens on
  {
    FakeSntpServer gone;
    ASSERT_TRUE(gone.Ok());
    closedPort = gone.PortText();
  }
  form->Prefs->Server = "127.0.0.1";
  form->SntpPort = closedPort;
  form->SntpTimeout = 300;  // nobody answers: the full 5 s would only make the test slow
  form->TimerTimer();       // first tick
  form->TimerTimer();
  EXPECT_TRUE(FakeClock().SetRequests.empty());
  // The port asked, not always 123.
  EXPECT_EQ(form->Tray->Tip(), QString::fromStdString("Tidewell\nThe server did not answer (UDP port " +
                                                      closedPort + " may be blocked)."));
  EXPECT_EQ(form->Tray->IconKey(), form->AppIcon.cacheKey());
  EXPECT_TRUE(form->Timer->Enabled());
  EXPECT_EQ(modal::Pending(), 0);
  // Nothing was set: the log has the failure with its reason, and no step.
  const QByteArray log = ReadFile(DatFile("sync.log"));
  EXPECT_TRUE(log.contains("  server 127.0.0.1  failed no-answer  by schedule\n")) << log.data();
  EXPECT_FALSE(log.contains("offset")) << log.data();

  // The next synchronization that goes through takes the reason away.
  FakeSntpServer server;
  ServeTime(server);
  form->TimerTimer();
  EXPECT_EQ(FakeClock().SetRequests.size(), 1u);
  EXPECT_TRUE(SaysStepped(form->Tray->Tip())) << form->Tray->Tip().toStdString();
}

TEST_F(MainWindow, KissOfDeathHoldsBackThePeriodicSyncsOfThatServer) {
  struct Row {
    const char* code;
    int hours, minutes;  // the period
    bool stops;          // no periodic syncs until the server changes
    int holdMinutes;     // otherwise: the least wait before the next one
  };
  const Row rows[] = {
      {"RATE", 0, 10, false, 60},  // twice the period is less than an hour
      {"RATE", 3, 0, false, 360},  // twice the period
      {"XYZW", 0, 30, false, 60},  // an unknown code: waits as for RATE
      {"DENY", 1, 0, true, 0},    {"RSTR", 1, 0, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    FakeClock().Reset();
    form.reset();
    form = std::make_unique<TfrmMain>(AppDir());
    FakeSntpServer server;
    ServeTime(server);
    std::uint32_t s, f;
    FakeSntpServer::NtpWords(GetUTTime(), s, f);
    std::string kiss = FakeSntpServer::Packet(0xE4, 0, s, f, s, f);  // leap 3, version 4, server
    kiss.replace(12, 4, row.code);
    server.ThenAnswer(kiss);
    form->Prefs->IntervalH = row.hours;
    form->Prefs->IntervalM = row.minutes;
    form->TimerTimer();  // first tick
    form->TimerTimer();  // answered by the kiss
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(FakeClock().SetRequests.empty());

    form->TimerTimer();  // held back: nothing is sent
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(form->Timer->Enabled()) << "the schedule goes on";
    if (row.stops) {
      const std::string why = FillText(form->Locale->GetText(TAddedText::SyncStopped), row.code);
      EXPECT_EQ(form->Tray->Tip(), "Tidewell\n" + tw::Ui(why));
      form->KissHoldUntil = std::chrono::steady_clock::now();  // time alone changes nothing
      form->TimerTimer();
      EXPECT_EQ(server.Requests().size(), 1u);
      // Another server setting ends it.
      FakeSntpServer other("127.0.0.2");
      ServeTime(other);
      form->TimerTimer();
      EXPECT_EQ(other.Requests().size(), 1u);
      EXPECT_TRUE(SaysStepped(form->Tray->Tip())) << form->Tray->Tip().toStdString();
    } else {
      const auto wait = form->KissHoldUntil - std::chrono::steady_clock::now();
      EXPECT_GT(wait, std::chrono::minutes(row.holdMinutes) - std::chrono::seconds(30));
      EXPECT_LE(wait, std::chrono::minutes(row.holdMinutes));
      form->KissHoldUntil = std::chrono::steady_clock::now();  // the wait is over
      form->TimerTimer();
      EXPECT_EQ(server.Requests().size(), 2u);
      EXPECT_EQ(FakeClock().SetRequests.size(), 1u);
    }
  }
}

TEST_F(MainWindow, ASyncWithoutASocketIsSilentToo) {
  form->TimerTimer();  // first tick
  // One sync with descriptors to spare first: the first time the sanitizers'
  // runtime meets the type of a worker's call it checks it through a pipe of
  // its own, which it cannot open once every descriptor is taken.
  form->TimerTimer();
  FakeClock().SetRequests.clear();
  std::remove((form->DataDir + "sync.log").c_str());  // a log to start, not one to read
  // Too many open files: no descriptor is left for the query's socket.
  const int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const rlimit tight{static_cast<rlim_t>(lowest), old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  bool threw = false;
  try {
    form->TimerTimer();
  } catch (...) {
    threw = true;  // would reach the program's last-resort error box
  }
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(threw);
  EXPECT_EQ(form->Tray->IconKey(), form->AppIcon.cacheKey());
  EXPECT_TRUE(form->Timer->Enabled());
  EXPECT_TRUE(FakeClock().SetRequests.empty());
}

// The notices the main window shows (they do not wait for an answer).
QStringList Notices(const TfrmMain& form) {
  QStringList texts;
  for (auto* box : form.findChildren<QMessageBox*>("notice")) texts << box->text();
  return texts;
}

TEST_F(MainWindow, AMissingSettingsFolderIsToldOnceAndTheProgramRunsWithDefaults) {
  form.reset();
  QTemporaryDir bare;  // a program folder without dat/
  form = std::make_unique<TfrmMain>(bare.path().toStdString() + "/");
  EXPECT_TRUE(form->Prefs->AutoStart);
  EXPECT_EQ(form->Prefs->IntervalH, 1);
  EXPECT_TRUE(Notices(*form).isEmpty()) << "not before the event loop runs";
  QTest::qWait(50);
  EXPECT_EQ(Notices(*form),
            QStringList{"The settings folder is missing. Tidewell runs with its default settings "
                        "and cannot save changes.\n\nFolder: " +
                        bare.path() + "/dat"});
  EXPECT_FALSE(form->SaveSettings());
  EXPECT_EQ(Notices(*form).size(), 1) << "no second notice for the same loss";
  EXPECT_EQ(modal::Pending(), 0);
}

TEST_F(MainWindow, TemporariesOfAKilledSaveGoAtTheNextStart) {
  form.reset();
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const QString stale = DatFile(".server.dat.tmp-") + QString::number(dead) + "-0";
  const QString live = DatFile(".config.dat.tmp-") + QString::number(getpid()) + "-3";
  for (const QString& path : {stale, live}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  form = std::make_unique<TfrmMain>(AppDir());
  EXPECT_FALSE(QFile::exists(stale));
  EXPECT_TRUE(QFile::exists(live)) << "its process still runs";
  EXPECT_TRUE(Notices(*form).isEmpty());
}

TEST_F(MainWindow, NoNotificationAreaIsToldOnceAfterTheSplash) {
  struct Row {
    const char* name;
    bool present;
    int notices;
  } rows[] = {{"no area", false, 1}, {"an area", true, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    form.reset();
    form = std::make_unique<TfrmMain>(AppDir());
    form->NoTrayNoticeMs = 20;
    form->NotificationAreaPresent = [&r] { return r.present; };
    form->TimerTimer();  // the splash goes
    EXPECT_TRUE(Notices(*form).isEmpty()) << "not at once: an area may still be starting";
    QTest::qWait(200);
    ASSERT_EQ(Notices(*form).size(), r.notices);
    if (r.notices) {
      EXPECT_EQ(Notices(*form)[0],
                "Tidewell is running, but this desktop shows no notification area, so Tidewell "
                "has no icon.\n\nTo open the options, start Tidewell again.\nTo end Tidewell, "
                "run: kill " +
                    QString::number(getpid()));
    }
    // Periodic ticks tell nothing more.
    form->Prefs->Server = "";
    form->SntpTimeout = 1;
    form->TimerTimer();
    QTest::qWait(100);
    EXPECT_EQ(Notices(*form).size(), r.notices);
  }
}

// Notices never open on top of each other: the next shows once the one
// before has gone, and one already showing or waiting is not repeated.
TEST_F(MainWindow, NoticesShowOneAfterAnother) {
  form->ShowNotice(TAddedText::DataFolderMissing, "/one");
  form->ShowNotice(TAddedText::SettingsNotSaved, "/two");
  form->ShowNotice(TAddedText::DataFolderMissing, "/one");
  form->ShowNotice(TAddedText::SettingsNotSaved, "/two");
  const QString first = tw::Ui(form->Locale->GetText(TAddedText::DataFolderMissing)) + "/one";
  const QString second = tw::Ui(form->Locale->GetText(TAddedText::SettingsNotSaved)) + "/two";
  EXPECT_EQ(Notices(*form), QStringList{first});
  form->findChild<QMessageBox*>("notice")->close();  // the user's OK
  EXPECT_TRUE(QTest::qWaitFor([&] { return Notices(*form) == QStringList{second}; }, 5000))
      << Notices(*form).join("|").toStdString();
  delete form->findChild<QMessageBox*>("notice");
  QCoreApplication::processEvents();
  EXPECT_TRUE(Notices(*form).isEmpty());
  // A notice told before may come again once it has gone.
  form->ShowNotice(TAddedText::DataFolderMissing, "/one");
  EXPECT_EQ(Notices(*form), QStringList{first});
}

TEST_F(MainWindow, AnotherStartOpensOptionsOnceTheSplashHasGone) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  form->NotificationAreaPresent = [] { return true; };

  int opened = 0;
  auto expectOptions = [&] {
    modal::Expect([&](QWidget* w) {
      opened += w == reinterpret_cast<QWidget*>(frmOptions);
      form->OptionsRequested();  // open already: no second one
      QTimer::singleShot(50, w, [w] { w->close(); });
    });
  };
  form->OptionsRequested();  // during the splash: kept for later
  QTest::qWait(50);
  EXPECT_EQ(frmOptions, nullptr);
  expectOptions();
  form->TimerTimer();  // the splash goes
  EXPECT_TRUE(form->Tray->IsAdded());
  EXPECT_TRUE(QTest::qWaitFor([&] { return opened == 1 && !frmOptions; }, 5000));

  expectOptions();
  form->OptionsRequested();
  EXPECT_TRUE(QTest::qWaitFor([&] { return opened == 2 && !frmOptions; }, 5000));
  EXPECT_EQ(modal::Pending(), 0);
  EXPECT_TRUE(form->Timer->Enabled()) << "the schedule goes on after the dialog";
  EXPECT_EQ(form->Timer->Interval(), 3600000u);
  if (oldConfig.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST_F(MainWindow, AConfigWithAByteOrderMarkSyncsAtStart) {
  form.reset();
  QFile config(DatFile("config.dat"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
  config.write("\xEF\xBB\xBF[Main]\r\nAutoStart=1\r\nInterval=0\r\nServer=127.0.0.1\r\nSources=1\r\n");
  config.close();
  form = std::make_unique<TfrmMain>(AppDir());
  EXPECT_EQ(form->Prefs->Server, "127.0.0.1") << "every setting read past the mark";
  FakeSntpServer server;
  ASSERT_TRUE(server.Ok());
  server.SetDefault(FakeSntpServer::Step::Answer(FakeSntpServer::AnswerAt(GetUTTime())));
  form->SntpPort = server.PortText();
  form->ShowSplash();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->StartupSyncDone(); }, 5000));
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(FakeClock().SetRequests.size(), 1u);
  form.reset();
  const QByteArray saved = ReadFile(DatFile("config.dat"));
  EXPECT_EQ(saved.count("[Main]"), 1) << saved.toStdString();
}

TEST_F(MainWindow, ExitWritesBothFilesBeforeTheIconIsRemoved) {
  form->TimerTimer();
  form->Prefs->Server = "exit.example";
  form->Prefs->Servers->Add(new TServer("added.example;Here"));
  const std::string addedLine = EncodeServerLine(TServer("added.example;Here"));

  QByteArray configAtRemoval, serversAtRemoval;
  bool removed = false;
  QObject::connect(form->Tray, &TTrayIcon::removed, [&] {
    removed = true;
    configAtRemoval = ReadFile(DatFile("config.dat"));
    serversAtRemoval = ReadFile(DatFile("server.dat"));
  });

  QTimer::singleShot(0, form.get(), &TfrmMain::pitExitClick);
  ASSERT_TRUE(RunLoop()) << "Exit did not end the event loop";
  EXPECT_FALSE(removed) << "the icon went before the destructor";
  form.reset();

  ASSERT_TRUE(removed);
  EXPECT_TRUE(configAtRemoval.contains("Server=exit.example")) << configAtRemoval.toStdString();
  EXPECT_TRUE(serversAtRemoval.contains(QByteArray::fromStdString(addedLine)));
  EXPECT_EQ(frmMain, nullptr);
}

// Closes itself only through its close box, and notes that it did.
class CloseBoxDialog : public QDialog {
 public:
  using QDialog::QDialog;
  bool closedByBox = false;
  std::function<void()> onShown;

 protected:
  void closeEvent(QCloseEvent* e) override {
    closedByBox = true;
    QDialog::closeEvent(e);
  }
  void showEvent(QShowEvent* e) override {
    QDialog::showEvent(e);
    if (onShown) QTimer::singleShot(0, this, onShown);
  }
};

TEST_F(MainWindow, QuitRequestClosesOpenDialogsInnermostFirstThenEndsTheLoop) {
  form->TimerTimer();
  CloseBoxDialog outer(form.get()), inner(form.get());
  std::vector<QDialog*> closed;
  QObject::connect(&outer, &QDialog::finished, [&] { closed.push_back(&outer); });
  QObject::connect(&inner, &QDialog::finished, [&] { closed.push_back(&inner); });
  int outerResult = -1, innerResult = -1;
  outer.onShown = [&] { innerResult = form->ExecModal(inner); };
  inner.onShown = [&] { form->RequestQuit(); };  // as SIGTERM does
  QTimer::singleShot(0, form.get(), [&] { outerResult = form->ExecModal(outer); });

  ASSERT_TRUE(RunLoop()) << "the quit request did not end the event loop";
  EXPECT_TRUE(outer.closedByBox);
  EXPECT_TRUE(inner.closedByBox);
  EXPECT_EQ(outerResult, QDialog::Rejected);
  EXPECT_EQ(innerResult, QDialog::Rejected);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0], &inner);
  EXPECT_EQ(closed[1], &outer);
  EXPECT_TRUE(form->QuitRequested());
}

}  // namespace

namespace {

TEST_F(MainWindow, WithNtsOnEverySyncIsAuthenticatedOrNone) {
  if (Chronyd::Program().empty()) GTEST_SKIP() << "chronyd is not installed (Debian: chrony)";
  TNtsServer nts;
  std::string why;
  ASSERT_TRUE(nts.Start(why)) << why;
  TScopedEnv trust("SSL_CERT_FILE", nts.AuthorityFile());
  TRefusingPort refusing;
  struct Row {
    const char* name;
    std::string server;
    std::size_t sets;
    QString tip;  // how the tray's text afterwards begins
  } rows[] = {
      {"a server with NTS: the clock is set", nts.Target(), 1, "Tidewell\nClock stepped by "},
      {"plain SNTP only: no time at all", "127.0.0.1:" + std::to_string(refusing.port()), 0,
       "Tidewell\nThe server offers no authenticated time."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClock().Reset();
    FakeSntpServer plain;
    ServeTime(plain);  // a plain server that would answer, on the port of plain queries
    form->Prefs->Server = row.server;
    form->Prefs->Nts = true;
    form->TimerTimer();  // first tick
    form->TimerTimer();  // the scheduled sync
    EXPECT_EQ(FakeClock().SetRequests.size(), row.sets);
    EXPECT_TRUE(plain.Requests().empty()) << "never plain SNTP instead";
    EXPECT_TRUE(form->Timer->Enabled());
    EXPECT_TRUE(form->Tray->Tip().startsWith(row.tip)) << form->Tray->Tip().toStdString();
    // The step goes to the log as a plain one does; a sync that set nothing
    // as a failure.
    const std::string log = ReadWholeFile(AppDir() + "dat/sync.log");
    EXPECT_EQ(log.find(" offset ") != std::string::npos, row.sets == 1) << log;
    EXPECT_EQ(log.find(" failed ") != std::string::npos, row.sets == 0) << log;
    NtsSessions().Clear();
    QFile::remove(DatFile("sync.log"));
    form = std::make_unique<TfrmMain>(AppDir());
  }
}

TEST_F(MainWindow, WithNtsOnOnlyTheServersOwnKissCodeHoldsBackThePeriodicSyncs) {
  if (Chronyd::Program().empty()) GTEST_SKIP() << "chronyd is not installed (Debian: chrony)";
  TNtsServer nts;
  std::string why;
  ASSERT_TRUE(nts.Start(why)) << why;
  TScopedEnv trust("SSL_CERT_FILE", nts.AuthorityFile());
  TLocale english;
  struct Row {
    const char* name;
    const char* code;
    bool authentic;  // sealed with the server's key, or sent by someone on the path
    bool held;
    std::string why;  // the tooltip's second line afterwards
  } rows[] = {
      {"the server's RATE", "RATE", true, true,
       FillText(english.GetText(TAddedText::SyncKissOfDeath), "RATE")},
      {"the server's DENY", "DENY", true, true,
       FillText(english.GetText(TAddedText::SyncStopped), "DENY")},
      {"a DENY without an authenticator", "DENY", false, false,
       english.GetText(TAddedText::NtsForged)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClock().Reset();
    NtsSessions().Clear();
    form = std::make_unique<TfrmMain>(AppDir());
    form->Prefs->Server = nts.Target();
    form->Prefs->Nts = true;
    // A key exchange ahead of the program's syncs, so that they go through a
    // relay that knows the key the server seals its answers with.
    TNtsClient first;
    first.TargetHost = nts.Target();
    ASSERT_EQ(first.KeyExchange(), TNtsFailure::None) << first.Detail();
    auto session = NtsSessions().Take("localhost", nts.Server().KePort());
    ASSERT_TRUE(session.has_value());
    const auto kiss = [code = std::string(row.code)](std::string& header) {
      header[1] = 0;  // stratum 0
      header.replace(12, 4, code);
    };
    TUdpRelay relay(nts.Server().Port(), [&row, kiss, key = session->s2c](std::string a, int) {
      if (row.authentic) return ResealNtsAnswer(a, key, kiss);
      a = WithoutNtsAuthenticator(a);
      kiss(a);
      return a;
    });
    session->ntpHost = "127.0.0.1";
    session->ntpPort = relay.Port();
    NtsSessions().Put("localhost", nts.Server().KePort(), std::move(*session));

    form->TimerTimer();  // first tick
    form->TimerTimer();  // answered with the kiss code
    ASSERT_EQ(relay.Requests(), 1);
    EXPECT_TRUE(FakeClock().SetRequests.empty());
    EXPECT_EQ(form->Tray->Tip(), "Tidewell\n" + tw::Ui(row.why));
    form->TimerTimer();
    EXPECT_EQ(relay.Requests(), row.held ? 1 : 2);
    EXPECT_TRUE(form->Timer->Enabled()) << "the schedule goes on";
  }
  NtsSessions().Clear();
}

}  // namespace
