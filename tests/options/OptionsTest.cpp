// The Options dialog's frame and time page, driven as a user would: against
// a scripted time server on loopback (or chronyd), with the fake clock, the
// locale pinned to C.UTF-8 and the zone set by POSIX TZ strings.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "DesktopEntry.h"
#include "app/Main.h"
#include "app/TrayIcon.h"
#include "controls/ElidedLabel.h"
#include "controls/Hint.h"
#include "controls/Text.h"
#include "controls/UrlRecorder.h"
#include "dialogs/Options.h"
#include "net/Nts.h"
#include "net/Sntpsend.h"
#include "net/SyncReason.h"
#include "platform/Autostart.h"
#include "platform/DateTime.h"
#include "platform/LocalFormat.h"
#include "platform/RealClock.h"
#include "support/Chronyd.h"
#include "platform/ClockWatch.h"
#include "support/FakeClock.h"
#include "support/FakeSntpServer.h"
#include "support/ModalWatch.h"
#include "support/MuteBus.h"
#include "support/NtsServer.h"
#include "support/TimeDateBus.h"
#include "ui_Options.h"

namespace {

// Every dialog that closes writes or removes the autostart entry: keep that
// in a private config folder, and pin the clock texts to the C locale.
class OptionsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_TRUE(config_.isValid());
    setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
  }

 private:
  QTemporaryDir config_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new OptionsEnvironment);

TSystemTime Utc(int h, int m, int s, int ms = 0, int day = 26) {
  return DateTimeToSystemTime(EncodeDateTime(2003, 6, day, h, m, s, ms));
}

QImage Image(const QIcon& icon, QSize size) {
  return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}
QImage Image(const QPixmap& pixmap) {
  return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock().Reset();
    FakeClock().Fixed = Utc(14, 11, 17);
    setenv("TZ", "XST-2", 1);  // two hours east of UTC, no daylight saving
    tzset();
    ASSERT_TRUE(appDir_.isValid());
    ASSERT_TRUE(QDir(appDir_.path()).mkpath("dat"));
    ASSERT_TRUE(server_.Ok());
    main_ = std::make_unique<TfrmMain>(appDir_.path().toStdString() + "/");
    main_->Timer->SetEnabled(false);  // no tray start-up while a test runs
    Prefs().Servers->Add(new TServer("127.0.0.1;Loopback"));
    Prefs().Server = "127.0.0.1";
  }

  void TearDown() override {
    Close();
    main_.reset();
    FakeClock().Reset();
    SetClockFormats("", "");
    unsetenv("TZ");
    tzset();
  }

  TPrefs& Prefs() { return *main_->Prefs; }

  // Opens the dialog as the tray does, pointed at the scripted server.
  TfrmOptions& Open() {
    dialog_ = std::make_unique<TfrmOptions>(main_.get());
    frmOptions = dialog_.get();
    ApplyLanguageToOptions(dialog_.get());
    dialog_->Ask.Port = server_.PortText();
    dialog_->Ask.Timeout = 2000;
    return *dialog_;
  }
  void Close() {
    dialog_.reset();
    frmOptions = nullptr;
  }
  Ui::frmOptions& ui() { return *dialog_->ui; }
  QString Status() { return ui().stbStatus->currentMessage(); }
  QString Text(int id) { return tw::Ui(main_->Locale->GetText(id)); }
  QString Text(TAddedText id) { return tw::Ui(main_->Locale->GetText(id)); }

  QTemporaryDir appDir_;
  FakeSntpServer server_;
  std::unique_ptr<TfrmMain> main_;
  std::unique_ptr<TfrmOptions> dialog_;
};

// ---- The frame: flags, language, hints ----

TEST_F(Options, FlagShowsTheLanguageAClickSwitchesTo) {
  for (int language : {0, 1}) {
    SCOPED_TRACE(language);
    Prefs().Language = language;
    main_->Locale->SetLanguage(language);
    TfrmOptions& d = Open();
    ASSERT_FALSE(d.EnglishFlag.isNull());
    ASSERT_FALSE(d.GermanFlag.isNull());
    ASSERT_NE(Image(d.EnglishFlag), Image(d.GermanFlag));
    EXPECT_EQ(d.EnglishFlag.size(), QSize(16, 10));
    const QPixmap& opening = language == 0 ? d.GermanFlag : d.EnglishFlag;
    EXPECT_EQ(Image(ui().btnLanguage->icon(), QSize(16, 10)), Image(opening));
    EXPECT_TRUE(ui().btnLanguage->text().isEmpty());

    ui().btnLanguage->click();
    EXPECT_EQ(Prefs().Language, 1 - language);
    const QPixmap& after = language == 0 ? d.EnglishFlag : d.GermanFlag;
    EXPECT_EQ(Image(ui().btnLanguage->icon(), QSize(16, 10)), Image(after));
    Close();
  }
}

// Which language text each control carries (-1: none from the table).
struct Placed {
  const char* control;
  int caption;
  int hint;
};
const Placed kPlaced[] = {
    {"lbSysTimeStat", 15, 25},    {"lbSystemTime", -1, 26}, {"btnDisplay", -1, 29},
    {"lbServerTimeStat", 16, 28}, {"lbServerTime", 17, 28}, {"cbAutoStart", 18, 31},
    {"cbInterval", 19, 32},       {"edtIntervalH", -1, 33}, {"edtIntervalM", -1, 34},
    {"btnGetTime", 20, 35},       {"btnAdjust", 21, 36},    {"lbAvailStat", 40, 45},
    {"cbxServer", -1, 45},        {"lbLocStat", 41, 46},    {"lbLocation", -1, 46},
    {"btnDownload", 42, 47},      {"btnTest", 43, 48},      {"imgLogo", -1, 50},
    {"btnLanguage", -1, 51},
};

QString CaptionOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  return {};
}

TEST_F(Options, LanguageButtonSwitchesEveryTextOfDialogAndMainWindow) {
  TfrmOptions& d = Open();
  // A check and a stopped display first: both stay, in the new language.
  server_.ThenAnswer(FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 11, 20)));
  d.btnGetTimeClick();
  ASSERT_EQ(Status(), "Finished.");
  ASSERT_NE(ui().lbServerTime->text(), Text(17));
  d.btnDisplayClick();
  ASSERT_FALSE(d.DisplayRunning);
  // What the stopped display and the reading show, in either language.
  const std::map<std::string, int> stoppedHints = {{"btnDisplay", 30}, {"lbSystemTime", 27}};
  auto reading = [&] { return "06/26/03 16:11:20" + Text(57) + "-00:00:03)"; };

  struct Expect {
    int language;
    const char* title;
    const char* time;
    const char* options;
    const char* exit;
  } rounds[] = {
      {1, "Tidewell - Optionen", "Zeit", "Optionen...", "Beenden"},
      {0, "Tidewell - Options", "Time", "Options...", "Exit"},
  };
  for (const Expect& e : rounds) {
    SCOPED_TRACE(e.language);
    ui().btnLanguage->click();
    ASSERT_EQ(Prefs().Language, e.language);
    EXPECT_EQ(d.windowTitle(), e.title);
    EXPECT_EQ(ui().pctMain->tabText(0), e.time);
    EXPECT_EQ(ui().pctMain->tabText(1), "Server");
    EXPECT_EQ(main_->pitOptions->text(), e.options);
    EXPECT_EQ(main_->pitExit->text(), e.exit);
    EXPECT_EQ(main_->pitAbout->text(), Text(6));
    for (const Placed& p : kPlaced) {
      auto* w = d.findChild<QWidget*>(p.control);
      ASSERT_NE(w, nullptr) << p.control;
      if (p.caption >= 0 && p.caption != 17) {
        EXPECT_EQ(CaptionOf(w), Text(p.caption)) << p.control;
      }
      // Long hints only; the stopped display keeps its own two.
      const auto stopped = stoppedHints.find(p.control);
      const int hint = stopped != stoppedHints.end() ? stopped->second : p.hint;
      EXPECT_EQ(w->statusTip(), Text(hint).mid(1)) << p.control;
      EXPECT_TRUE(w->toolTip().isEmpty()) << p.control;
    }
    EXPECT_EQ(ui().lbServerTime->text(), reading());
    EXPECT_EQ(ui().lbSystemTime->text(), "06/26/03 16:11:17");  // the time of the check
    EXPECT_EQ(Status(), Text(58));
  }
  // The umlauts arrive as characters, not as Windows-1252 bytes.
  ui().btnLanguage->click();
  EXPECT_EQ(ui().lbSystemTime->statusTip(), QString::fromUtf8("Systemzeit bei letzter Überprüfung"));
}

// Every shown state outlives the switch: no reading yet, a failure with its
// reason, the clock set by "Adjust clock", the display running.
TEST_F(Options, LanguageSwitchKeepsTheResultAndTheReadingInTheNewLanguage) {
  FakeClock().AllowSet = false;
  TfrmOptions& d = Open();
  ui().btnDisplay->click();
  ui().btnLanguage->click();
  EXPECT_EQ(ui().lbSystemTime->text(), QString::fromUtf8("- nicht geprüft -"));
  EXPECT_EQ(ui().lbServerTime->text(), QString::fromUtf8("- nicht geprüft -"));
  server_.ThenAnswer(FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 11, 30)));
  ui().btnAdjust->click();  // refused: no right
  const QString german = Status();
  ASSERT_TRUE(german.startsWith(QString::fromUtf8("Fehler – Keine Berechtigung"))) << german.toStdString();
  ui().btnLanguage->click();
  EXPECT_EQ(Status(), QString::fromUtf8("Error. – No right to set the clock. Grant it once with: "
                                        "sudo setcap cap_sys_time+ep ") +
                          QString::fromStdString(main_->SetTimeHelper()));
  EXPECT_EQ(ui().lbServerTime->text(), "- not checked -");

  FakeClock().AllowSet = true;
  server_.ThenAnswer(FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 11, 30)));
  ui().btnAdjust->click();
  ASSERT_EQ(Status(), "Finished.");
  ui().btnDisplay->click();  // running again
  ui().btnLanguage->click();
  EXPECT_EQ(ui().lbServerTime->text(), "06/26/03 16:11:30");
  EXPECT_EQ(Status(), QString::fromUtf8("Fertig."));
  EXPECT_EQ(ui().btnDisplay->statusTip(), Text(29).mid(1));
  EXPECT_EQ(Image(ui().btnDisplay->icon(), QSize(12, 12)), Image(d.PauseGlyph));
}

TEST_F(Options, LabelsWithAnAcceleratorHaveTheirControlAsBuddy) {
  for (int language : {0, 1}) {
    main_->Locale->SetLanguage(language);
    TfrmOptions& d = Open();
    for (QLabel* label : d.findChildren<QLabel*>()) {
      if (label->text().contains('&')) {
        EXPECT_NE(label->buddy(), nullptr) << label->objectName().toStdString();
      }
    }
    EXPECT_EQ(ui().lbAvailStat->buddy(), ui().cbxServer);
    Close();
  }
}

TEST_F(Options, StatusBarShowsTheHintOfTheControlUnderTheMouse) {
  TfrmOptions& d = Open();
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  QTest::mouseMove(ui().btnAdjust);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == Text(36).mid(1); }, 2000))
      << Status().toStdString();
  QTest::mouseMove(ui().cbAutoStart);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == Text(31).mid(1); }, 2000))
      << Status().toStdString();
  // The same path for a tip raised by any control of the dialog.
  QStatusTipEvent tip(QStringLiteral("from a child"));
  QApplication::sendEvent(ui().lbLocation, &tip);
  EXPECT_EQ(Status(), "from a child");
}

TEST_F(Options, TheLastResultStaysUnderTheHints) {
  TfrmOptions& d = Open();
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  server_.ThenAnswer(FakeSntpServer::AnswerAt(GetUTTime()));
  ui().btnGetTime->click();
  ASSERT_EQ(Status(), "Finished.");

  auto tip = [](QWidget* control, const QString& text) {
    QStatusTipEvent event(text);
    QApplication::sendEvent(control, &event);
  };
  tip(ui().cbAutoStart, ui().cbAutoStart->statusTip());
  EXPECT_EQ(Status(), Text(31).mid(1)) << "the hint covers the result";
  tip(ui().cbAutoStart, QString());  // the mouse leaves the control
  EXPECT_EQ(Status(), "Finished.");

  // Over the language button, which switches: no stale hint of the old
  // language, and the result in the new one.
  tip(ui().btnLanguage, ui().btnLanguage->statusTip());
  ui().btnLanguage->click();
  EXPECT_EQ(Status(), "Fertig.");
  tip(ui().btnLanguage, QString());
  EXPECT_EQ(Status(), "Fertig.");
  // A new result replaces the old.
  server_.ThenAnswer(FakeSntpServer::AnswerAt(GetUTTime()));
  ui().btnGetTime->click();
  EXPECT_EQ(Status(), QString::fromUtf8("Fertig."));
}

TEST_F(Options, OneWidthForBothLanguagesWithEveryHintWhole) {
  TfrmOptions& d = Open();
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  const int width = d.width();
  for (int language : {1, 0, 1}) {
    SCOPED_TRACE(language);
    ui().btnLanguage->click();
    ASSERT_EQ(Prefs().Language, language);
    QApplication::processEvents();
    EXPECT_EQ(d.width(), width);
    const QFontMetrics metrics(ui().stbStatus->font());
    // The status bar shows a message from 6 pixels in to 12 before its end.
    const int room = ui().stbStatus->width() - 18;
    for (const QWidget* control : d.findChildren<QWidget*>()) {
      if (control->statusTip().isEmpty()) continue;
      EXPECT_LE(metrics.horizontalAdvance(control->statusTip()), room)
          << control->objectName().toStdString() << ": " << control->statusTip().toStdString();
    }
  }
}

// ---- Whole texts ----

// Each long result, in both languages: whole in the status bar where it fits,
// else whole in the word-wrapped, selectable line above it (the bar shows its
// beginning); the dialog stays within the screen.
TEST_F(Options, LongResultsAreWholeInBothLanguagesWithinTheScreen) {
  const std::string helper = "/home/someone/.local/lib/tidewell/tidewell-settime";
  TSntpFailure noRight;
  noRight.Fault = TSntpFault::SetRefused;
  noRight.Refusal = TClockRefusal::NoRight;
  TSntpFailure tooFar;
  tooFar.Fault = TSntpFault::TooFar;
  tooFar.DifferenceMs = -(2 * 3600000 + 13000);
  auto failure = [&](int id, const TSntpFailure& f) {
    return [=](const TLocale& l) { return WithReason(l.GetText(id), SyncFailureText(l, f, helper)); };
  };
  struct Row {
    const char* name;
    TfrmOptions::TStatusRender text;
    bool fits;  // in the status bar, in either language
  } rows[] = {
      {"no right", failure(63, noRight), false},
      {"an hour away", failure(59, tooFar), false},
      {"not a server name",
       [](const TLocale& l) { return std::string(l.GetText(TAddedText::BadServerName)); }, false},
      {"the Server setting",
       [](const TLocale& l) { return std::string(l.GetText(TAddedText::ServerNotAName)); }, false},
      {"finished", [](const TLocale& l) { return std::string(l.GetText(58)); }, true},
  };
  TfrmOptions& d = Open();
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  const int screenWidth = d.screen()->availableGeometry().width();
  for (int language : {0, 1}) {
    if (Prefs().Language != language) ui().btnLanguage->click();
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (language ? " (German)" : " (English)"));
      d.ShowStatusFor(r.text);
      QApplication::processEvents();  // the dialog takes its new height
      const QString whole = tw::Ui(r.text(*main_->Locale));
      EXPECT_EQ(Status(), whole);
      EXPECT_EQ(d.StatusTips->Fits(whole), r.fits);
      EXPECT_EQ(ui().lbResult->isVisible(), !r.fits);
      if (!r.fits) {
        EXPECT_EQ(ui().lbResult->text(), whole);
        // Every wrapped line has its room.
        EXPECT_GE(ui().lbResult->height(), ui().lbResult->heightForWidth(ui().lbResult->width()));
      }
      EXPECT_LE(d.frameGeometry().width(), screenWidth);
    }
  }
}

// A 600-character location and a 250-character name: the dialog keeps its
// width, the label and the box show what fits, the tooltip the whole text.
TEST_F(Options, LongNamesAndLocationsAreElidedWithTheWholeTextInATooltip) {
  std::string location;
  while (location.size() < 600) location += "Somewhere far away, ";
  const std::string name = std::string(240, 'n') + ".example";
  Prefs().Servers->Add(new TServer(name + ";" + location));
  TfrmOptions& plain = Open();
  plain.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
  const int width = plain.width();
  Close();

  Prefs().Server = name;
  TfrmOptions& d = Open();
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  ui().pctMain->setCurrentWidget(ui().shtServer);
  for (int language : {0, 1}) {
    if (Prefs().Language != language) ui().btnLanguage->click();
    QApplication::processEvents();
    EXPECT_EQ(d.width(), width);
    EXPECT_LE(d.frameGeometry().width(), d.screen()->availableGeometry().width());
    EXPECT_EQ(ui().lbLocation->text(), QString::fromStdString(location));
    EXPECT_TRUE(ui().lbLocation->Elided());
    EXPECT_EQ(ui().lbLocation->ShownToolTip(), QString::fromStdString(location));
    EXPECT_EQ(d.ServerBoxToolTip(), QString::fromStdString(name));
  }
  // A short entry has no tooltip of its own.
  ui().cbxServer->setCurrentIndex(0);
  d.cbxServerSelect();
  EXPECT_EQ(ui().lbLocation->text(), "Loopback");
  EXPECT_FALSE(ui().lbLocation->Elided());
  EXPECT_TRUE(ui().lbLocation->ShownToolTip().isEmpty());
  EXPECT_TRUE(d.ServerBoxToolTip().isEmpty());
}

// The tooltip's short form points to Options: there the whole reason is.
TEST_F(Options, OpeningShowsWhyTheLastBackgroundSyncFailed) {
  Prefs().AutoStart = true;
  main_->SntpPort = server_.PortText();
  FakeClock().AllowSet = false;
  server_.ThenAnswer(FakeSntpServer::AnswerAt(GetUTTime()));
  main_->FormActivate();
  ASSERT_EQ(server_.Requests().size(), 1u);
  Open();
  EXPECT_EQ(Status(), QString::fromUtf8("Last synchronization failed \u2013 No right to set the clock. "
                                        "Grant it once with: sudo setcap cap_sys_time+ep ") +
                          QString::fromStdString(main_->SetTimeHelper()));
  ui().btnLanguage->click();
  EXPECT_TRUE(Status().startsWith(
      QString::fromUtf8("Letzte Synchronisation fehlgeschlagen \u2013 Keine Berechtigung")))
      << Status().toStdString();
}

// A hand-edited Server that no list line could hold is shown as it is, with
// why nothing asks it: neither "Get time" (nor another entry in its place)
// nor the background synchronization.
TEST_F(Options, AServerSettingThatIsNoNameIsShownAsItIsAndAskedByNothing) {
  struct Row {
    const char* name;
    std::string server;
    QString shown;
  } rows[] = {
      {"a semicolon", "127.0.0.1;123", "127.0.0.1;123"},
      {"a control character", "127.0.0.1\x01", "127.0.0.1?"},
      {"too long", std::string(256, 'a'), QString(256, 'a')},
  };
  Prefs().AutoStart = true;
  main_->SntpPort = server_.PortText();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Prefs().Server = r.server;
    for (int language : {0, 1}) {
      main_->Locale->SetLanguage(language);
      Prefs().Language = language;
      const QString why = Text(TAddedText::ServerNotAName);
      main_->FormActivate();  // the start-up synchronization
      EXPECT_EQ(tw::Ui(main_->IdleNote()), why);

      TfrmOptions& d = Open();
      EXPECT_TRUE(d.ServerAsIs);
      EXPECT_EQ(ui().cbxServer->currentIndex(), -1);
      EXPECT_EQ(ui().cbxServer->currentText(), r.shown);
      EXPECT_EQ(ui().lbLocation->text(), Text(TAddedText::NotAServerName));
      EXPECT_EQ(Status(), why);
      ASSERT_TRUE(ui().btnGetTime->isEnabled());
      ui().btnGetTime->click();
      EXPECT_EQ(Status(), why);
      ui().btnAdjust->click();
      EXPECT_EQ(Status(), why);
      EXPECT_TRUE(server_.Requests().empty());
      EXPECT_EQ(Prefs().Server, r.server);
      Close();
    }
  }
  // Choosing an entry ends it.
  TfrmOptions& d = Open();
  ui().cbxServer->setCurrentIndex(0);
  d.cbxServerSelect();
  EXPECT_FALSE(d.ServerAsIs);
  EXPECT_EQ(Prefs().Server, "127.0.0.1");
  EXPECT_EQ(ui().lbLocation->text(), "Loopback");
}

TEST_F(Options, LogoWithoutABrowserSaysWhereTheHomepageIs) {
  // No handler and no program to open the address with.
  QTemporaryDir empty;
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", empty.path().toLocal8Bit());
  TfrmOptions& d = Open();
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  QString shown;
  modal::Expect([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    shown = box->text();
    box->accept();
  });
  QTest::mouseClick(ui().imgLogo, Qt::LeftButton);
  qputenv("PATH", path);
  EXPECT_EQ(modal::Pending(), 0);
  EXPECT_EQ(shown, "No web browser could be started. The homepage is at:\n" +
                       QString::fromUtf8(tw::build::HomepageUrl));
}

TEST_F(Options, LogoOpensTheHomepageThroughTheUrlHandOff) {
  UrlRecorder browser;
  TfrmOptions& d = Open();
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(ui().imgLogo->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_FALSE(ui().imgLogo->pixmap().isNull());
  QTest::mouseClick(ui().imgLogo, Qt::RightButton);
  EXPECT_TRUE(browser.Opened.empty());
  QTest::mouseClick(ui().imgLogo, Qt::LeftButton);
  ASSERT_EQ(browser.Opened.size(), 1u);
  EXPECT_EQ(browser.Opened[0], QUrl(QString::fromUtf8(tw::build::HomepageUrl)));
}

// ---- The live display ----

TEST_F(Options, DisplayRunsStopsAndShowsTheLastCheck) {
  TfrmOptions& d = Open();
  EXPECT_TRUE(d.DisplayRunning);
  EXPECT_TRUE(d.timSysTimer->IsActive());
  EXPECT_EQ(d.timSysTimer->Interval(), 1000u);
  EXPECT_EQ(ui().lbSystemTime->text(), "06/26/03 16:11:17");
  EXPECT_EQ(ui().pctMain->currentWidget(), ui().shtTime);
  FakeClock().Fixed = Utc(14, 11, 18, 900);
  d.timSysTimer->OnTimer();
  EXPECT_EQ(ui().lbSystemTime->text(), "06/26/03 16:11:18");

  // Stopped before any check.
  ui().btnDisplay->click();
  EXPECT_FALSE(d.DisplayRunning);
  EXPECT_FALSE(d.timSysTimer->IsActive());
  EXPECT_EQ(Image(ui().btnDisplay->icon(), QSize(12, 12)), Image(d.PlayGlyph));
  EXPECT_EQ(ui().lbSystemTime->text(), "- not checked -");
  EXPECT_EQ(ui().btnDisplay->statusTip(), "Start system time display");
  EXPECT_EQ(ui().lbSystemTime->statusTip(), "System time at last check");

  // Running again: the label waits for the next tick.
  ui().btnDisplay->click();
  EXPECT_TRUE(d.DisplayRunning);
  EXPECT_TRUE(d.timSysTimer->IsActive());
  EXPECT_EQ(Image(ui().btnDisplay->icon(), QSize(12, 12)), Image(d.PauseGlyph));
  EXPECT_EQ(ui().btnDisplay->statusTip(), Text(29).mid(1));
  EXPECT_EQ(ui().lbSystemTime->statusTip(), Text(26).mid(1));

  // A check while running, then stopping: the time of that check.
  server_.ThenAnswer(FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 11, 20)));
  d.btnGetTimeClick();
  ASSERT_EQ(Status(), "Finished.");
  FakeClock().Fixed = Utc(14, 12, 0);
  ui().btnDisplay->click();
  EXPECT_EQ(ui().lbSystemTime->text(), "06/26/03 16:11:18");

  // Each check while stopped writes its time into the label.
  FakeClock().Fixed = Utc(14, 13, 5);
  server_.ThenAnswer(FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 13, 5)));
  d.btnGetTimeClick();
  EXPECT_EQ(ui().lbSystemTime->text(), "06/26/03 16:13:05");
}

// ---- Get time ----

TEST_F(Options, AClockSetByOthersShowsAtOnceWhileTheDisplayRuns) {
  TfrmOptions& d = Open();
  FakeClock().Fixed = Utc(14, 41, 0, 0);  // set by someone else, between two ticks
  main_->ClockWatch->Notify();
  EXPECT_EQ(ui().lbSystemTime->text(), "06/26/03 16:41:00");
  d.btnDisplayClick();
  const QString stopped = ui().lbSystemTime->text();
  FakeClock().Fixed = Utc(15, 0, 0, 0);
  main_->ClockWatch->Notify();
  EXPECT_EQ(ui().lbSystemTime->text(), stopped);
}

TEST_F(Options, GetTimeShowsServerTimeAndSignedDifference) {
  // The server's time is 14:11:20.7 UTC, shown as 16:11:20 local; the difference
  // is the measured offset (the clock minus the server), cut to the second.
  const TDateTime serverUtc = EncodeDateTime(2003, 6, 26, 14, 11, 20, 700);
  struct Row {
    const char* name;
    TSystemTime system;  // the system's UTC
    const char* label;
  } rows[] = {
      {"system behind", Utc(14, 11, 17, 0), "06/26/03 16:11:20   (Diff: -00:00:03)"},
      {"system 1.7 s ahead", Utc(14, 11, 22, 400), "06/26/03 16:11:20   (Diff: +00:00:01)"},
      {"equal", Utc(14, 11, 20, 700), "06/26/03 16:11:20   (Diff: +00:00:00)"},
      {"25 hours ahead", Utc(15, 11, 20, 700, 27), "06/26/03 16:11:20   (Diff: +1d 01:00:00)"},
      {"years ahead", DateTimeToSystemTime(EncodeDateTime(2006, 6, 26, 20, 14, 32)),
       "06/26/03 16:11:20   (Diff: +1096d 06:03:11)"},
      {"a day behind", Utc(14, 11, 17, 0, 25), "06/26/03 16:11:20   (Diff: -1d 00:00:03)"},
      // A difference shown as zero has no sign to give.
      {"a fraction behind", Utc(14, 11, 20, 300), "06/26/03 16:11:20   (Diff: +00:00:00)"},
      {"a fraction behind across a second", Utc(14, 11, 19, 900),
       "06/26/03 16:11:20   (Diff: +00:00:00)"},
      {"just under a second behind", Utc(14, 11, 19, 701), "06/26/03 16:11:20   (Diff: +00:00:00)"},
      {"a second behind", Utc(14, 11, 19, 700), "06/26/03 16:11:20   (Diff: -00:00:01)"},
  };
  TfrmOptions& d = Open();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeClock().Fixed = r.system;
    server_.ThenAnswer(FakeSntpServer::AnswerAt(serverUtc));
    ui().btnGetTime->click();
    EXPECT_EQ(Status(), "Finished.");
    EXPECT_EQ(ui().lbServerTime->text(), r.label);
    EXPECT_NEAR(d.LastCheckTime, SystemTimeToDateTime(r.system) + 2.0 / 24, 1e-9);
  }
  EXPECT_TRUE(FakeClock().SetRequests.empty()) << "Get time never sets the clock";
  ASSERT_EQ(server_.Requests().size(), std::size(rows));
}

TEST_F(Options, DifferenceIsADurationWhateverTheLocaleTimeFormat) {
  SetClockFormats("%m/%d/%Y", "%I:%M:%S %p");
  Open();
  FakeClock().Fixed = Utc(14, 11, 22, 400);
  server_.ThenAnswer(FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 11, 20)));
  ui().btnGetTime->click();
  EXPECT_EQ(ui().lbServerTime->text(), "06/26/2003 04:11:20 PM   (Diff: +00:00:02)");
}

TEST_F(Options, GetTimeFailureKeepsLabelsAndLastCheck) {
  TfrmOptions& d = Open();
  d.Ask.Timeout = 200;
  ui().btnDisplay->click();  // stopped: the label would show a check
  server_.ThenSilence();
  ui().btnGetTime->click();
  EXPECT_EQ(Status(), QString::fromUtf8("Error \u2013 The server did not answer (UDP port " +
                                        server_.PortText() + " may be blocked)."));
  EXPECT_EQ(ui().lbServerTime->text(), "- not checked -");
  EXPECT_EQ(ui().lbSystemTime->text(), "- not checked -");
  EXPECT_EQ(d.LastCheckTime, 0);
}

TEST_F(Options, LongOperationDisablesTheDialogAndRestoresEverything) {
  main_->AddTrayIcon();  // so the tray keeps the state it is given
  TfrmOptions& d = Open();
  d.show();
  const qint64 normalIcon = main_->Tray->IconKey();
  struct Seen {
    bool enabled = true;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QString status, tip;
    qint64 icon = 0;
  } seen;
  auto watch = [&] {
    // Runs once the frame is up and painted, before the blocking query.
    QTimer::singleShot(0, &d, [&] {
      seen = {d.isEnabled(), d.cursor().shape(), Status(), main_->Tray->Tip(),
              main_->Tray->IconKey()};
    });
  };
  struct Row {
    const char* name;
    void (TfrmOptions::*click)();
    bool answer;
    const char* tip;
    const char* status;
  } rows[] = {
      {"get time, answered", &TfrmOptions::btnGetTimeClick, true,
       "Tidewell\nChecking server time...", "Requesting time on 127.0.0.1"},
      {"get time, silent", &TfrmOptions::btnGetTimeClick, false,
       "Tidewell\nChecking server time...", "Requesting time on 127.0.0.1"},
      {"adjust, answered", &TfrmOptions::btnAdjustClick, true, "Tidewell\nSynchronizing time...",
       "Requesting time on 127.0.0.1"},
      {"adjust, silent", &TfrmOptions::btnAdjustClick, false, "Tidewell\nSynchronizing time...",
       "Requesting time on 127.0.0.1"},
  };
  d.Ask.Timeout = 200;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.answer)
      server_.ThenAnswer(FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 11, 20)));
    else
      server_.ThenSilence();
    seen = {};
    watch();
    (d.*r.click)();
    EXPECT_FALSE(seen.enabled);
    EXPECT_EQ(seen.cursor, Qt::WaitCursor);
    EXPECT_EQ(seen.status, r.status);
    EXPECT_EQ(seen.tip, r.tip);
    EXPECT_NE(seen.icon, normalIcon);
    // Afterwards, on either path.
    EXPECT_TRUE(d.isEnabled());
    EXPECT_EQ(d.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(main_->Tray->Tip(), "Tidewell");
    EXPECT_EQ(main_->Tray->IconKey(), normalIcon);
  }
}

TEST_F(Options, InputToTheBusyDialogIsDroppedNotRunLater) {
  TfrmOptions& d = Open();
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  // The answer comes late: meanwhile the user clicks "Adjust clock" and
  // presses its accelerator on the greyed-out dialog.
  server_.Then(FakeSntpServer::Step::Answer(
      FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 11, 20)), 400));
  bool clicked = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (clicked || server_.Requests().empty()) return;
    clicked = true;
    EXPECT_FALSE(d.isEnabled());
    QTest::mouseClick(ui().btnAdjust, Qt::LeftButton);
    QTest::keyClick(&d, Qt::Key_A, Qt::AltModifier);
  });
  poll.start(10);
  ui().btnGetTime->click();
  ASSERT_TRUE(clicked);
  EXPECT_EQ(Status(), "Finished.");
  QTest::qWait(300);  // anything queued would run now
  EXPECT_EQ(server_.Requests().size(), 1u) << "a second query was sent";
  EXPECT_TRUE(FakeClock().SetRequests.empty());
  EXPECT_EQ(Status(), "Finished.");
}

TEST_F(Options, EmptyServerListDisablesTheTimeButtonsOnly) {
  Prefs().Servers->Clear();
  Prefs().Server = "";  // no setting either (a setting alone is shown as an own entry)
  TfrmOptions& d = Open();
  EXPECT_EQ(ui().cbxServer->count(), 0);
  EXPECT_FALSE(ui().btnGetTime->isEnabled());
  EXPECT_FALSE(ui().btnAdjust->isEnabled());
  EXPECT_TRUE(ui().btnTest->isEnabled());
  EXPECT_TRUE(ui().btnDownload->isEnabled());
  d.btnGetTimeClick();
  d.btnAdjustClick();
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(d.isEnabled());
  EXPECT_EQ(Prefs().Server, "") << "the setting is left as it was";

  // A list that gains a server again enables them.
  Prefs().Servers->Add(new TServer("127.0.0.1;Loopback"));
  d.FillServerBox();
  EXPECT_TRUE(ui().btnGetTime->isEnabled());
  EXPECT_TRUE(ui().btnAdjust->isEnabled());
  // A long operation leaves the buttons' own state alone.
  Prefs().Servers->Clear();
  d.FillServerBox();
  { TfrmOptions::TBusy busy(d, "", ""); }
  EXPECT_FALSE(ui().btnGetTime->isEnabled());
}

// ---- Adjust clock ----

TEST_F(Options, AdjustClockReportsFinishedOnlyWhenTheClockWasSet) {
  const std::string grant =
      "No right to set the clock. Grant it once with: sudo setcap cap_sys_time+ep " +
      main_->SetTimeHelper();
  struct Row {
    const char* name;
    bool answer;
    TDateTime serverUtc;
    bool allowSet;
    bool set;
    std::string why;   // after "Error."
    const char* code;  // of the failure in the step log
  } rows[] = {
      {"set", true, EncodeDateTime(2003, 6, 26, 14, 11, 30), true, true, "", ""},
      {"no answer", false, 0, true, false,
       "The server did not answer (UDP port " + server_.PortText() + " may be blocked).",
       "no-answer"},
      {"over 3600 s off: left alone", true, EncodeDateTime(2003, 6, 26, 16, 11, 30), true, false,
       "The server's time is more than an hour away: 2:00:13 ahead of this computer's clock. A "
       "difference of whole hours: most likely the computer's time zone or its hardware-clock "
       "setting (local time or UTC) is wrong.",
       "too-far"},
      {"the system refused", true, EncodeDateTime(2003, 6, 26, 14, 11, 30), false, false, grant,
       "set-refused"},
  };
  int lines = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeClock().Reset();
    FakeClock().Fixed = Utc(14, 11, 17);
    FakeClock().AllowSet = r.allowSet;
    TfrmOptions& d = Open();
    d.Ask.Timeout = 300;
    ui().btnDisplay->click();  // stopped, so both labels would show the result
    if (r.answer)
      server_.ThenAnswer(FakeSntpServer::AnswerAt(r.serverUtc));
    else
      server_.ThenSilence();
    ui().btnAdjust->click();
    const std::string log = ReadFile(appDir_.path().toStdString() + "/dat/sync.log");
    if (r.set) {
      EXPECT_EQ(Status(), "Finished.");
      // The system's local time read after setting, without a difference.
      EXPECT_EQ(ui().lbServerTime->text(), "06/26/03 16:11:30");
      EXPECT_EQ(ui().lbSystemTime->text(), "06/26/03 16:11:30");
      EXPECT_NEAR(d.LastCheckTime, r.serverUtc + 2.0 / 24, 1e-9);
      EXPECT_EQ(log.rfind("2003-06-26 14:11:30.000 UTC  server 127.0.0.1  address 127.0.0.1  "
                          "offset +13.000000 s  delay 0.000000 s  stratum 2  by adjust\n",
                          0),
                0u)
          << log;
      lines = 1;
    } else {
      EXPECT_EQ(Status(), QString::fromUtf8("Error. \u2013 ") + QString::fromStdString(r.why));
      EXPECT_EQ(ui().lbServerTime->text(), "- not checked -");
      EXPECT_EQ(ui().lbSystemTime->text(), "- not checked -");
      EXPECT_EQ(d.LastCheckTime, 0);
      // The failure is logged after the step, with its reason.
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), ++lines) << log;
      EXPECT_NE(log.find("2003-06-26 14:11:17.000 UTC  server 127.0.0.1  failed " +
                         std::string(r.code) + "  by adjust\n"),
                std::string::npos)
          << log;
    }
    Close();
  }
}

// Without the right to set the clock and without a helper, "Adjust clock"
// asks the system's time-and-date service (a stand-in on a private bus) and
// lets the desktop prompt; each refusal shows its reason.
TEST_F(Options, AdjustClockAsksTheSystemServiceInteractivelyAndShowsWhyItRefused) {
  if (!TTimeDateBus::DaemonInstalled()) GTEST_SKIP() << "dbus-daemon is not installed";
  TClockWithHelper serviceOnly("", kTimeService);
  SetSystemClock(&serviceOnly);
  struct Restore {
    ~Restore() { SetSystemClock(&FakeClock()); }
  } restore;
  struct Row {
    const char* name;
    TTimeDateBus::Setup setup;
    const char* status;
  } rows[] = {
      {"the policy prompts and the user authorizes", {.auth = "prompt"}, "Finished."},
      {"the policy says no",
       {.auth = "no"},
       "Error. \u2013 The system did not authorize setting the clock."},
      {"automatic synchronization on",
       {.ntp = true},
       "Error. \u2013 The system's time service sets the clock itself (automatic time "
       "synchronization is on)."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TTimeDateBus bus(r.setup);
    ASSERT_TRUE(bus.Ok()) << bus.Why();
    Open();
    const TDateTime answered = GetUTTime();
    server_.ThenAnswer(FakeSntpServer::AnswerAt(answered + 30.0 / 86400));
    ui().btnAdjust->click();
    // The answer holds the server's time as it was before the click, so the
    // offset is 30 s less what passed until the query, which a loaded machine
    // stretches; the local clock is read to the millisecond.
    const double passedUsec = (GetUTTime() - answered) * 86400e6;
    EXPECT_EQ(Status(), r.status);
    const auto calls = bus.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].interactive);
    EXPECT_TRUE(calls[0].allowInteractive);
    // The offset, relative to the service's clock when it acts: the time the
    // prompt takes does not make the clock late.
    EXPECT_TRUE(calls[0].relative);
    EXPECT_GE(static_cast<double>(calls[0].usec), 30e6 - passedUsec - 2000.0);
    EXPECT_LE(static_cast<double>(calls[0].usec), 30e6 + 2000.0);
    EXPECT_FALSE(serviceOnly.Interactive()) << "only this request could prompt";
    Close();
  }
}

// ---- The system's own time service ----

TEST_F(Options, TimePageSaysWhenASystemTimeServiceKeepsTheClock) {
  if (!TTimeDateBus::DaemonInstalled()) GTEST_SKIP() << "dbus-daemon is not installed";
  struct Row {
    const char* name;
    TTimeDateBus::Setup setup;
    const char* english;  // nullptr: no line
    const char* german;
  } rows[] = {
      {"no service", {.service = false}, nullptr, nullptr},
      {"NTP off", {.synced = true}, nullptr, nullptr},
      {"NTP on, synchronized",
       {.ntp = true, .synced = true},
       "A system time service is active and reports the clock as synchronized.",
       "Ein Zeitdienst des Systems ist aktiv und meldet die Uhr als "
       "synchronisiert."},
      {"NTP on, not synchronized",
       {.ntp = true},
       "A system time service is active; it does not report the clock as "
       "synchronized.",
       "Ein Zeitdienst des Systems ist aktiv; er meldet die Uhr nicht als "
       "synchronisiert."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TTimeDateBus bus(r.setup);
    ASSERT_TRUE(bus.Ok()) << bus.Why();
    TfrmOptions& d = Open();
    d.show();
    // Read off the GUI thread: the line follows the answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main_->TimeServiceWatch->Reading(); }, 5000));
    EXPECT_EQ(ui().lbTimeService->isVisible(), r.english != nullptr);
    if (r.english) {
      EXPECT_EQ(ui().lbTimeService->text(), r.english);
      ui().btnLanguage->click();
      EXPECT_EQ(ui().lbTimeService->text(), r.german);
      ui().btnLanguage->click();
    }
    Close();
  }
}

// A system bus that accepts and never answers: the dialog opens without
// waiting for the time service's state, and the read ends with the program.
TEST_F(Options, OpensAtOnceWhileTheSystemBusNeverAnswers) {
  TMuteBus bus;
  ASSERT_TRUE(bus.Ok());
  Open().show();
  EXPECT_TRUE(main_->TimeServiceWatch->Reading()) << "the dialog waited for the bus";
  EXPECT_FALSE(ui().lbTimeService->isVisible());
  Close();
  main_.reset();  // cancels the read
}

// ---- Schedule and autostart ----

TEST_F(Options, IntervalControlsFollowAndWriteTheSettings) {
  struct Row {
    const char* name;
    bool interval;
    int hours, minutes;
    int shownH, shownM;
  } rows[] = {
      {"in range", true, 1, 30, 1, 30},
      {"too large is held to the top", true, 200, 75, 168, 59},
      {"negative is held to 0", false, -5, -1, 0, 0},
      {"0:00 is accepted", true, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Prefs().Interval = r.interval;
    Prefs().IntervalH = r.hours;
    Prefs().IntervalM = r.minutes;
    Open();
    EXPECT_EQ(ui().cbInterval->isChecked(), r.interval);
    EXPECT_EQ(ui().edtIntervalH->value(), r.shownH);
    EXPECT_EQ(ui().edtIntervalM->value(), r.shownM);
    EXPECT_EQ(ui().edtIntervalH->isEnabled(), r.interval);
    EXPECT_EQ(ui().edtIntervalM->isEnabled(), r.interval);
    Close();
    EXPECT_EQ(Prefs().IntervalH, r.shownH) << "written back as shown";
    EXPECT_EQ(Prefs().IntervalM, r.shownM);
  }

  Prefs().Interval = true;
  Open();
  ui().cbInterval->click();
  EXPECT_FALSE(Prefs().Interval);
  EXPECT_FALSE(ui().edtIntervalH->isEnabled());
  EXPECT_FALSE(ui().edtIntervalM->isEnabled());
  ui().cbInterval->click();
  EXPECT_TRUE(Prefs().Interval);
  EXPECT_TRUE(ui().edtIntervalH->isEnabled());
  EXPECT_TRUE(ui().edtIntervalM->isEnabled());
  ui().edtIntervalH->setValue(5);
  ui().edtIntervalM->stepUp();
  EXPECT_EQ(Prefs().IntervalH, 5);
  EXPECT_EQ(Prefs().IntervalM, 1);
  const bool autoStart = Prefs().AutoStart;
  ui().cbAutoStart->click();
  EXPECT_EQ(Prefs().AutoStart, !autoStart);
}

TEST_F(Options, ClosingWritesOrRemovesTheAutostartEntry) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const std::string config = temp.path().toStdString() + "/new config";  // not there yet
  const std::string shared = std::getenv("XDG_CONFIG_HOME");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const std::string entry = config + "/autostart/Tidewell.desktop";
  auto exec = [&] {
    std::istringstream lines(ReadFile(entry));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("Exec=", 0) == 0) return ExecArguments(line.substr(5));
    return std::optional<std::vector<std::string>>();
  };
  struct Restore {  // the binary's private config folder, the running program
    const std::string& shared;
    ~Restore() {
      setenv("XDG_CONFIG_HOME", shared.c_str(), 1);
      SetAutostartProgram("");
    }
  } restore{shared};

  // Created, folder included, with a path holding a blank, a quote and a percent sign.
  const std::string first = "/opt/Tide well/\"q\"/100%/tidewell";
  SetAutostartProgram(first);
  Prefs().AutoStart = true;
  Open();
  Close();
  EXPECT_EQ(exec(), std::vector<std::string>{first});

  // Overwritten.
  SetAutostartProgram("/usr/local/bin/tidewell");
  Open();
  Close();
  EXPECT_EQ(exec(), std::vector<std::string>{"/usr/local/bin/tidewell"});

  // Removed when closed with the box unchecked, and removing it again is no error.
  Open();
  ui().cbAutoStart->click();
  Close();
  EXPECT_FALSE(QFile::exists(QString::fromStdString(entry)));
  Open();
  Close();
  EXPECT_FALSE(QFile::exists(QString::fromStdString(entry)));
  EXPECT_TRUE(QDir(QString::fromStdString(config + "/autostart")).exists());
}

// Notices shown by the main window (object name "notice"), their texts.
QStringList Notices(QWidget* main) {
  QStringList texts;
  for (auto* box : main->findChildren<QMessageBox*>("notice")) texts << box->text();
  return texts;
}

TEST_F(Options, ClosingWritesBothFilesAndTellsWhatCouldNotBeWritten) {
  const std::string dat = appDir_.path().toStdString() + "/dat/";
  std::ofstream(dat + "server.dat") << "";
  Open();
  ui().edtIntervalH->setValue(7);
  Close();
  EXPECT_NE(ReadFile(dat + "config.dat").find("IntervalH=7"), std::string::npos)
      << "written when the dialog closed, not only at the end";
  EXPECT_EQ(ReadFile(dat + "server.dat"), EncodeServerLine(TServer("127.0.0.1;Loopback")) + "\r\n");
  EXPECT_TRUE(Notices(main_.get()).isEmpty());

  // An autostart folder that cannot be made: told at each close, with the entry's path.
  QTemporaryDir temp;
  const std::string blocker = temp.path().toStdString() + "/file";
  std::ofstream(blocker) << "x";
  const std::string shared = std::getenv("XDG_CONFIG_HOME");
  setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
  Prefs().AutoStart = true;
  Open();
  Close();
  setenv("XDG_CONFIG_HOME", shared.c_str(), 1);
  const QString entry = QString::fromStdString(blocker + "/autostart/Tidewell.desktop");
  EXPECT_EQ(Notices(main_.get()),
            QStringList{"The autostart entry could not be written, so Tidewell will not start "
                        "when you log in.\n\nEntry: " +
                        entry});
  qDeleteAll(main_->findChildren<QMessageBox*>("notice"));

  // Settings that cannot be written (a folder where the file should be): told once a run.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(dat + "config.dat")));
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dat + "config.dat")));
  main_->Locale->SetLanguage(1);
  for (int i = 0; i < 2; ++i) {
    Open();
    Close();
  }
  EXPECT_EQ(Notices(main_.get()),
            QStringList{QString::fromUtf8("Ihre Einstellungen konnten nicht gespeichert werden. "
                                          "Prüfen Sie, ob die Einstellungsdateien geschrieben "
                                          "werden dürfen.\n\nOrdner: ") +
                        appDir_.path() + "/dat"});
}

// Without XDG_CONFIG_HOME and HOME there is no folder for the entry: with
// Autostart on that is said (and why), with it off there is nothing to say.
TEST_F(Options, WithoutAFolderForTheAutostartEntryTheNoticeSaysWhyAndOnlyWhenOn) {
  struct Row {
    bool autoStart;
    QStringList notices;
  } rows[] = {
      {true,
       {"The autostart entry could not be written, so Tidewell will not start when you "
        "log in: neither XDG_CONFIG_HOME nor HOME names a folder for it."}},
      {false, {}},
  };
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string oldHome = home ? home : "";
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.autoStart);
    Prefs().AutoStart = r.autoStart;
    Open();
    Close();
    EXPECT_EQ(Notices(main_.get()), r.notices);
    qDeleteAll(main_->findChildren<QMessageBox*>("notice"));
  }
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  if (home) setenv("HOME", oldHome.c_str(), 1);
}

// Tab goes from the server box to the NTS box, then to the buttons below.
TEST_F(Options, TheServerPageTabOrderTakesInTheNtsBox) {
  Open();
  const std::vector<QWidget*> expected = {ui().cbxServer, ui().cbNts, ui().btnDownload,
                                          ui().btnImport, ui().btnTest};
  std::vector<QWidget*> order;
  QWidget* w = ui().cbxServer;
  for (int i = 0; i < 200 && order.size() < expected.size(); ++i, w = w->nextInFocusChain()) {
    if (std::find(expected.begin(), expected.end(), w) != expected.end() &&
        std::find(order.begin(), order.end(), w) == order.end())
      order.push_back(w);
  }
  EXPECT_EQ(order, expected);
}

// Qt's own texts (here a message box's standard button) follow the language.
TEST_F(Options, QtsOwnTextsFollowTheLanguage) {
  auto yes = [] { return QCoreApplication::translate("QPlatformTheme", "&Yes"); };
  Prefs().Language = 1;
  main_->Locale->SetLanguage(1);
  ApplyLanguageToMain(main_.get());  // as at start
  EXPECT_EQ(yes(), "&Ja") << "Qt's German catalogue (qt6-translations-l10n)";
  Open();
  ui().btnLanguage->click();
  EXPECT_EQ(yes(), "&Yes");
  ui().btnLanguage->click();
  EXPECT_EQ(yes(), "&Ja");
  ui().btnLanguage->click();
  EXPECT_EQ(yes(), "&Yes");
}

// ---- Opened from the tray ----

TEST_F(Options, TrayOpensItWindowModalAndTheTimerFollowsTheSettingsAfterwards) {
  struct Way {
    const char* name;
    std::function<void()> open;
  } ways[] = {
      {"menu item", [this] { main_->pitOptions->trigger(); }},
      {"double click", [this] { main_->TrayMessage(TTrayIcon::DoubleClick); }},
  };
  Prefs().Language = 1;
  main_->Locale->SetLanguage(1);
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Prefs().Interval = false;
    Prefs().IntervalH = 2;
    Prefs().IntervalM = 30;
    main_->Timer->SetEnabled(true);
    bool answered = false;
    modal::Expect([&](QWidget* w) {
      answered = true;
      auto* d = qobject_cast<TfrmOptions*>(w);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(frmOptions, d);
      EXPECT_EQ(d->parentWidget(), main_.get());
      EXPECT_EQ(d->windowModality(), Qt::WindowModal);
      EXPECT_EQ(d->windowTitle(), "Tidewell - Optionen") << "texts are on before it shows";
      EXPECT_FALSE(main_->Timer->Enabled()) << "no synchronization while it is open";
      // Open already: a double click or the menu item brings it back from the task bar.
      for (QAction* again : {static_cast<QAction*>(nullptr), main_->pitOptions}) {
        d->showMinimized();
        ASSERT_TRUE(d->isMinimized());
        again ? again->trigger() : main_->TrayMessage(TTrayIcon::DoubleClick);
        EXPECT_FALSE(d->isMinimized());
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), d) << "still the one dialog";
      }
      d->ui->cbInterval->click();  // the user turns the schedule on
      d->close();
    });
    way.open();
    EXPECT_TRUE(answered);
    EXPECT_EQ(modal::Pending(), 0);
    EXPECT_EQ(frmOptions, nullptr);
    EXPECT_TRUE(main_->Timer->Enabled());
    EXPECT_EQ(main_->Timer->Interval(), 2 * 3600000u + 30 * 60000u);
  }
}

// ---- Against a real time server ----

TEST_F(Options, GetTimeAgainstChronydShowsNoDifference) {
  if (Chronyd::Program().empty()) GTEST_SKIP() << "chronyd is not installed (Debian: chrony)";
  Chronyd chronyd;
  ASSERT_TRUE(chronyd.Start()) << chronyd.Error();
  FakeClock().Reset();  // the machine's time, as chronyd serves it
  TfrmOptions& d = Open();
  d.Ask.Port = chronyd.PortText();
  d.Ask.Timeout = 3000;
  // The server time is cut to its second: a query that crosses a second
  // boundary shows one second, so such a reading is taken once more.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ui().btnGetTime->click();
    ASSERT_EQ(Status(), "Finished.");
    if (!ui().lbServerTime->text().endsWith("(Diff: +00:00:01)")) break;
  }
  // The local clock is read to the millisecond, so the measured offset to the
  // same machine's time is a millisecond either way: shown as zero, without a sign.
  const QString label = ui().lbServerTime->text();
  EXPECT_TRUE(label.endsWith("   (Diff: +00:00:00)")) << label.toStdString();
  EXPECT_TRUE(FakeClock().SetRequests.empty());
}

}  // namespace

namespace {

// ---- Authenticated time ----

TEST_F(Options, NtsBoxFollowsTheSettingInBothLanguages) {
  Prefs().Nts = true;
  TfrmOptions& d = Open();
  EXPECT_TRUE(ui().cbNts->isChecked());
  EXPECT_EQ(ui().cbNts->text(), "Authenticated time (NTS)");
  EXPECT_EQ(ui().cbNts->statusTip(), "Only time nobody on the way can forge");
  ui().cbNts->click();
  EXPECT_FALSE(Prefs().Nts);
  d.btnLanguageClick();
  EXPECT_EQ(ui().cbNts->text(), "Authentifizierte Zeit (NTS)");
  EXPECT_EQ(ui().cbNts->statusTip(), QString::fromUtf8("Nur Zeit, die unterwegs niemand fälschen kann"));
  d.btnLanguageClick();
}

TEST_F(Options, SourcesBoxFollowsTheSettingIsSavedAndSpeaksBothLanguages) {
  const std::string dat = appDir_.path().toStdString() + "/dat/";
  Prefs().Sources = 6;
  TfrmOptions& d = Open();
  EXPECT_EQ(ui().edtSources->value(), 6);
  EXPECT_EQ(ui().edtSources->minimum(), 1);
  EXPECT_EQ(ui().edtSources->maximum(), 8);
  EXPECT_EQ(ui().lbSources->buddy(), ui().edtSources);
  EXPECT_EQ(ui().lbSources->text(), "Servers that must a&gree:");
  EXPECT_EQ(ui().edtSources->statusTip(), "How many servers a sync asks; most must agree");
  ui().edtSources->setValue(2);
  EXPECT_EQ(Prefs().Sources, 2);
  d.btnLanguageClick();
  EXPECT_EQ(ui().lbSources->text(), QString::fromUtf8("Server, die übereinstimmen &müssen:"));
  EXPECT_EQ(ui().edtSources->statusTip(),
            QString::fromUtf8("Anzahl gefragter Server; die Mehrheit muss übereinstimmen"));
  d.btnLanguageClick();
  Close();
  EXPECT_NE(ReadFile(dat + "config.dat").find("Sources=2\r\n"), std::string::npos);
}

TEST_F(Options, WithNtsOnAServerWithoutItGivesNoPlainTime) {
  // The scripted server answers plain SNTP; the key exchange port refuses.
  server_.SetDefault(FakeSntpServer::Step::Answer(FakeSntpServer::AnswerAt(GetUTTime())));
  TRefusingPort refusing;
  const std::string name = "127.0.0.1:" + std::to_string(refusing.port());
  Prefs().Servers->Add(new TServer(name + ";Plain only"));
  Prefs().Server = name;
  Prefs().Nts = true;
  struct Way {
    const char* name;
    void (TfrmOptions::*click)();
    const char* status;
  } ways[] = {
      {"Get time", &TfrmOptions::btnGetTimeClick,
       "Error \u2013 The server offers no authenticated time."},
      {"Adjust clock", &TfrmOptions::btnAdjustClick,
       "Error. \u2013 The server offers no authenticated time."},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    TfrmOptions& d = Open();
    ASSERT_EQ(ui().cbxServer->currentText().toStdString(), name);
    (d.*way.click)();
    EXPECT_EQ(Status().toStdString(), way.status);
    EXPECT_TRUE(server_.Requests().empty()) << "no plain query instead";
    EXPECT_TRUE(FakeClock().SetRequests.empty());
    Close();
  }
}

TEST_F(Options, WithNtsOnAdjustAndGetTimeUseTheAuthenticatedTime) {
  if (Chronyd::Program().empty()) GTEST_SKIP() << "chronyd is not installed (Debian: chrony)";
  TNtsServer nts;
  std::string why;
  ASSERT_TRUE(nts.Start(why)) << why;
  TScopedEnv trust("SSL_CERT_FILE", nts.AuthorityFile());
  FakeClock().Reset();  // the machine's time, as chronyd serves it; certificates are checked by it
  Prefs().Servers->Add(new TServer(nts.Target() + ";Authenticated"));
  Prefs().Server = nts.Target();
  Prefs().Nts = true;
  TfrmOptions& d = Open();
  d.Ask.Timeout = 5000;
  ui().btnAdjust->click();
  EXPECT_EQ(Status(), "Finished.");
  EXPECT_EQ(FakeClock().SetRequests.size(), 1u);
  ui().btnGetTime->click();
  EXPECT_EQ(Status(), "Finished.");
  EXPECT_TRUE(ui().lbServerTime->text().contains("(Diff: "));
  EXPECT_TRUE(server_.Requests().empty());
  NtsSessions().Clear();
}

}  // namespace
