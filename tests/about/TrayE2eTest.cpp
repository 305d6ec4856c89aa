// With the About dialog open, the real notification-area icon still answers:
// a right click shows the tray menu and a double click opens Options on top.
// While a periodic synchronization waits, the busy icon is on screen and the
// menu opens.
// Runs in a virtual X server with openbox and trayer (tray-e2e.sh sets it up);
// the clicks go through the X server with xdotool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/Main.h"
#include "app/TrayIcon.h"
#include "controls/Text.h"
#include "dialogs/Info.h"
#include "dialogs/Options.h"
#include "support/FakeSntpServer.h"
#include "support/ModalWatch.h"
#include "ui_Info.h"
#include "ui_Options.h"

namespace {

// The settings of the run: no start-up query, the periodic synchronization off.
constexpr const char* kConfig =
    "[Main]\r\nAutoStart=0\r\nInterval=0\r\nIntervalH=1\r\nIntervalM=0\r\nLanguage=0\r\n"
    "Server=127.0.0.1\r\n";

// The X window the tray host embedded our icon in.
QWidget* TrayIconWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0)
      return w;
  return nullptr;
}

// The icon as the notification area shows it: the X server's pixels.
QImage IconOnScreen() {
  QWidget* icon = TrayIconWindow();
  if (!icon || !QGuiApplication::primaryScreen()) return {};
  return QGuiApplication::primaryScreen()->grabWindow(icon->winId()).toImage();
}

// Clicks on the tray icon through the X server; returns at once.
void ClickTray(QWidget* icon, const QStringList& click) {
  QStringList args{"mousemove", "--window", QString::number(icon->winId()), "8", "8"};
  auto* p = new QProcess(qApp);
  QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
  p->start("xdotool", args + click);
}

// A scenario run from a timer inside the modal loops: each step acts, then
// waits for its result; a click that went astray (the icon not yet in place)
// is tried again. A step that waits too long fails the test and closes every
// dialog, so nothing hangs.
class Script : public QObject {
 public:
  struct Step {
    const char* what;
    std::function<void()> act;
    std::function<bool()> done;  // null: done once acted
    bool retry = false;          // act again every 2 s while not done
  };
  explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {
    connect(&timer_, &QTimer::timeout, this, &Script::Poll);
    timer_.start(20);
  }
  bool Finished() const { return next_ == steps_.size(); }

 private:
  void Poll() {
    if (busy_ || Finished()) return;
    busy_ = true;
    Step& s = steps_[next_];
    if (!acted_) {
      acted_ = true;
      stepClock_.start();
      actClock_.start();
      if (s.act) s.act();
      if (!s.done) {
        ++next_;
        acted_ = false;
      }
    } else if (s.done()) {
      ++next_;
      acted_ = false;
    } else if (stepClock_.elapsed() > 15000) {
      ADD_FAILURE() << "gave up waiting: " << s.what;
      next_ = steps_.size();
      while (QWidget* w = QApplication::activeModalWidget()) w->close();
    } else if (s.retry && actClock_.elapsed() > 2000) {
      actClock_.restart();
      s.act();
    }
    busy_ = false;
  }
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool acted_ = false;
  QTimer timer_;
  QElapsedTimer stepClock_, actClock_;
  bool busy_ = false;
};

TEST(AboutTray, TrayAnswersWhileAboutIsOpen) {
  QTemporaryDir appDir, configHome;
  ASSERT_TRUE(QDir(appDir.path()).mkpath("dat"));
  {
    QFile f(appDir.path() + "/dat/config.dat");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kConfig);
  }
  // Closing Options writes the autostart entry: keep it in a private folder.
  setenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit().constData(), 1);
  modal::SetLimit(60000);  // the script below answers the dialogs and has its own limits

  TfrmMain main(appDir.path().toStdString() + "/");
  main.TimerTimer();  // the first tick: icon added, window hidden, timer off (Interval off)
  ASSERT_FALSE(main.FirstTick);
  // The icon is shown once the notification area has taken it.
  ASSERT_TRUE(QTest::qWaitFor([] { return TrayIconWindow() != nullptr; }, 20000))
      << "no icon in the tray";
  ASSERT_FALSE(main.Timer->Enabled());

  bool optionsTimerOn = false;
  bool aboutStillOpen = false;
  Script script({
      {"About opens", nullptr, [] { return frmInfo && frmInfo->isVisible(); }},
      {"a right click shows the tray menu",
       [&] {
         EXPECT_FALSE(main.Timer->Enabled());
         ClickTray(TrayIconWindow(), {"click", "3"});
       },
       [&] { return main.popTray->isVisible(); }, true},
      {"the menu closes", [&] { main.popTray->hide(); },
       [&] { return !main.popTray->isVisible(); }},
      {"a double click opens Options on top of About",
       [&] {
         ClickTray(TrayIconWindow(), {"click", "--repeat", "2", "--delay", "80", "1"});
       },
       [] { return frmOptions && frmOptions->isVisible(); }, true},
      {"Options closes",
       [&] {
         aboutStillOpen = frmInfo && frmInfo->isVisible();
         EXPECT_FALSE(main.Timer->Enabled());
         frmOptions->ui->cbInterval->click();  // the user turns the schedule on
         frmOptions->close();
       },
       [] { return frmOptions == nullptr; }},
      {"About closes",
       [&] {
         optionsTimerOn = main.Timer->Enabled();
         EXPECT_EQ(main.Timer->Interval(), 3600000u);
         QTest::mouseClick(frmInfo->ui->btnOk, Qt::LeftButton);
       },
       nullptr},
  });

  main.pitAboutClick();

  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(aboutStillOpen);
  EXPECT_TRUE(optionsTimerOn) << "after Options the timer follows the settings";
  EXPECT_EQ(frmInfo, nullptr);
  EXPECT_FALSE(main.Timer->Enabled()) << "after About the timer is as it was when About opened";
  EXPECT_TRUE(main.Prefs->Interval);
}

TEST(AboutTray, BusyIconIsOnScreenAndTheMenuOpensWhileASyncWaits) {
  QTemporaryDir appDir;
  ASSERT_TRUE(QDir(appDir.path()).mkpath("dat"));
  {
    QFile f(appDir.path() + "/dat/config.dat");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kConfig);
  }
  modal::SetLimit(60000);
  FakeSntpServer silent;
  ASSERT_TRUE(silent.Ok());

  TfrmMain main(appDir.path().toStdString() + "/");
  main.Prefs->Server = silent.Address();
  main.SntpPort = silent.PortText();
  main.SntpTimeout = 20000;
  main.TimerTimer();  // the first tick: the icon goes into the tray
  ASSERT_TRUE(QTest::qWaitFor([] { return TrayIconWindow() != nullptr; }, 20000))
      << "no icon in the tray";
  // The normal picture once the tray has painted it.
  QImage normal;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QImage now = IconOnScreen();
        const bool settled = !now.isNull() && now == normal;
        normal = now;
        return settled;
      },
      10000));

  QImage busy;
  Script script({
      {"the query is out", nullptr, [&] { return !silent.Requests().empty(); }},
      {"the busy icon is on screen", nullptr,
       [&] {
         busy = IconOnScreen();
         return !busy.isNull() && busy != normal;
       }},
      {"a right click shows the tray menu",
       [&] {
         ClickTray(TrayIconWindow(), {"click", "3"});
       },
       [&] { return main.popTray->isVisible(); }, true},
      {"Exit ends the synchronization",
       [&] {
         EXPECT_EQ(main.Tray->Tip(), "Tidewell\n" + tw::Ui(main.Locale->GetText(60)));
         main.popTray->hide();
         main.pitExit->trigger();
       },
       nullptr},
  });
  main.TimerTimer();  // the periodic synchronization, until Exit

  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(main.QuitRequested());
  EXPECT_EQ(silent.Requests().size(), 1u);
}

}  // namespace
