// The Options dialog's History page: a fixture log of a clock that gains
// about 1.8 s a day over two weeks, shown in both languages, and the states
// for no log and an unreadable one.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "app/Main.h"
#include "controls/HistoryPlot.h"
#include "dialogs/Options.h"
#include "platform/DateTime.h"
#include "support/FakeClock.h"
#include "ui_Options.h"

namespace {

// The fake clock is fixed at 14:11:17 UTC, and TZ is set to the POSIX zone XST-2, which is two
// hours east. The main window works in a fresh temporary folder that has a dat subfolder.
class History : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock().Reset();
    FakeClock().Fixed = DateTimeToSystemTime(EncodeDateTime(2003, 6, 26, 14, 11, 17));
    setenv("TZ", "XST-2", 1);
    // The tzset call makes the C library pick up the new TZ at once.
    tzset();
    ASSERT_TRUE(appDir_.isValid());
    ASSERT_TRUE(QDir(appDir_.path()).mkpath("dat"));
    main_ = std::make_unique<TfrmMain>(appDir_.path().toStdString() + "/");
    // This keeps the main window's timer from firing while a test runs.
    main_->Timer->SetEnabled(false);
  }
  // The dialog is destroyed before the main window it was built from. The global frmOptions is
  // cleared so that it does not point at a deleted dialog, and the zone is reset for later tests.
  void TearDown() override {
    dialog_.reset();
    frmOptions = nullptr;
    main_.reset();
    FakeClock().Reset();
    unsetenv("TZ");
    tzset();
  }

  QString LogPath() const { return appDir_.path() + "/dat/sync.log"; }
  // The dialog is opened the way the tray opens it: created, registered as frmOptions, and with
  // the current language applied.
  TfrmOptions& Open() {
    dialog_ = std::make_unique<TfrmOptions>(main_.get());
    frmOptions = dialog_.get();
    ApplyLanguageToOptions(dialog_.get());
    return *dialog_;
  }
  Ui::frmOptions& ui() { return *dialog_->ui; }
  // Showing the History tab is what reads the log, as the check on History before show() expects.
  void ShowPage() { ui().pctMain->setCurrentWidget(ui().shtHistory); }
  // Returns an empty string when the plot offers no accessibility interface.
  QString Accessible(QAccessible::Text kind) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(ui().pltHistory);
    return face ? face->text(kind) : QString();
  }

  QTemporaryDir appDir_;
  std::unique_ptr<TfrmMain> main_;
  std::unique_ptr<TfrmOptions> dialog_;
};

TEST_F(History, ShowsTheLogsCorrectionsAndDriftInBothLanguages) {
  ASSERT_TRUE(QFile::copy(QStringLiteral(TW_TEST_DATA "/options/sync.log"), LogPath()));
  TfrmOptions& d = Open();
  EXPECT_EQ(ui().pctMain->tabText(ui().pctMain->indexOf(ui().shtHistory)), "History");
  EXPECT_FALSE(d.History) << "the log is read when its page is shown, not before";
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  // The size is taken before the page is shown, to check that the page does not grow the dialog.
  const QSize size = d.size();

  ShowPage();
  ASSERT_TRUE(d.History);
  QApplication::processEvents();
  EXPECT_EQ(d.size(), size) << "the page fits the dialog as it is";
  const auto& points = ui().pltHistory->Points();
  ASSERT_EQ(points.size(), 54u);
  EXPECT_EQ(std::count_if(points.begin(), points.end(), [](auto& p) { return p.Slewed; }), 18);
  EXPECT_TRUE(ui().pltHistory->Message().isEmpty());

  struct Round {
    const char* tab;
    const char* drift;
    const char* summary;
  } rounds[] = {
      {"History", "This computer's clock gains about 1.8 s a day.",
       "Last step: -455 ms, 06/26/03 12:00:00 \u00B7 Steps: 54 \u00B7 Failed syncs: 2 \u00B7 "
       "gains about 1.8 s a day"},
      {"Verlauf", "Die Uhr dieses Computers geht am Tag etwa 1,8 s vor.",
       "Letzte Korrektur: -455 ms, 06/26/03 12:00:00 \u00B7 Korrekturen: 54 \u00B7 "
       "Fehlgeschlagen: 2 \u00B7 geht am Tag etwa 1,8 s vor"},
  };
  // Language 0 first needs no click when it is already the setting. The final 0 checks that
  // switching back restores the English texts.
  for (int language : {0, 1, 0}) {
    SCOPED_TRACE(language);
    if (language != main_->Prefs->Language) ui().btnLanguage->click();
    const Round& r = rounds[language];
    EXPECT_EQ(ui().pctMain->tabText(ui().pctMain->indexOf(ui().shtHistory)), r.tab);
    EXPECT_EQ(ui().lbDrift->text(), QString::fromUtf8(r.drift));
    EXPECT_EQ(ui().lbHistorySummary->text(), QString::fromUtf8(r.summary));
    // A screen reader gets the same facts from the picture itself.
    EXPECT_EQ(Accessible(QAccessible::Name), QString::fromUtf8(r.summary));
    EXPECT_EQ(Accessible(QAccessible::Description), QString::fromUtf8(r.summary));
  }
}

// Each row prepares the log path in its own way: with nothing, with an entry older than 30 days,
// or with a folder instead of a file.
TEST_F(History, SaysWhenThereIsNoHistoryOrTheLogCannotBeRead) {
  struct Row {
    const char* name;
    void (*make)(const QString& path);
    const char* english;
    const char* german;
    bool withPath;
  } rows[] = {
      {"no log yet", [](const QString&) {}, "No synchronizations yet",
       "Noch keine Synchronisierungen", false},
      {"a log with nothing in the last 30 days",
       [](const QString& path) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write(
             "2003-01-02 10:00:00.000 UTC  server a  address b  offset +0.5 s  delay "
             "0.01 s  stratum 2  by start\n");
       },
       "No synchronizations yet", "Noch keine Synchronisierungen", false},
      {"a folder in its place", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); },
       "The sync log cannot be read: ", "Das Synchronisierungsprotokoll ist nicht lesbar: ", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both a file and a folder left by an earlier row are removed, so each row starts from an
    // empty path.
    QFile::remove(LogPath());
    QDir(LogPath()).removeRecursively();
    row.make(LogPath());
    // English is set again before each dialog opens, so the first expected text is always the
    // English one.
    main_->Prefs->Language = 0;
    main_->Locale->SetLanguage(0);
    Open();
    ShowPage();
    for (const char* expected : {row.english, row.german}) {
      // Only the unreadable case adds the log's path after its message.
      const QString text = QString::fromUtf8(expected) + (row.withPath ? LogPath() : QString());
      EXPECT_EQ(ui().pltHistory->Message(), text);
      EXPECT_EQ(ui().lbHistorySummary->text(), text);
      EXPECT_EQ(Accessible(QAccessible::Name), text);
      EXPECT_TRUE(ui().lbDrift->isHidden());
      // The click after each check makes the second pass expect the German texts.
      ui().btnLanguage->click();
    }
    // The dialog is destroyed before the next row changes the log.
    dialog_.reset();
  }
}

// The page is shown first with no log, then shown again after switching away and copying the log
// in.
TEST_F(History, TheLogIsReadAgainEachTimeThePageIsShown) {
  TfrmOptions& d = Open();
  ShowPage();
  EXPECT_EQ(ui().pltHistory->Message(), "No synchronizations yet");
  ui().pctMain->setCurrentWidget(ui().shtTime);
  ASSERT_TRUE(QFile::copy(QStringLiteral(TW_TEST_DATA "/options/sync.log"), LogPath()));
  ShowPage();
  EXPECT_TRUE(ui().pltHistory->Message().isEmpty());
  // 56 entries against 54 points agrees with the first test's summary of 54 steps and 2 failed
  // syncs.
  EXPECT_EQ(d.History->Entries.size(), 56u);
}

}  // namespace
