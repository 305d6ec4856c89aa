// The About dialog: its blinking icon, its texts in both languages, and what
// its two links hand to the browser and to the user's mail program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "controls/LinkLabel.h"
#include "controls/Text.h"
#include "controls/UrlRecorder.h"
#include "dialogs/Info.h"
#include "dialogs/MailHandoff.h"
#include "locale/Locale.h"
#include "platform/Timer.h"
#include "support/Helpers.h"
#include "support/ModalWatch.h"
#include "ui_Info.h"

namespace {

QImage Shown(const TfrmInfo& d) { return d.ui->imgInfo->pixmap().toImage(); }
QImage Drawn(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }

TEST(Info, IconBlinksBetweenApplicationAndBusyIcon) {
  TfrmInfo d;
  ASSERT_FALSE(d.AppIcon.isNull());
  ASSERT_FALSE(d.BusyIcon.isNull());
  ASSERT_NE(Drawn(d.AppIcon), Drawn(d.BusyIcon)) << "the two icons must be told apart";
  EXPECT_TRUE(d.Timer->Enabled());
  EXPECT_EQ(d.Timer->Interval(), 1500u);
  ASSERT_TRUE(d.Timer->OnTimer);

  // Opening, then each 1500 ms tick of the timer.
  const QIcon* expected[] = {&d.AppIcon, &d.BusyIcon, &d.AppIcon, &d.BusyIcon};
  for (int tick = 0; tick < 4; ++tick) {
    if (tick > 0) d.Timer->OnTimer();
    EXPECT_EQ(Shown(d), Drawn(*expected[tick])) << "after " << tick * 1500 << " ms";
    EXPECT_EQ(d.ShowingBusyIcon, tick % 2 == 1);
  }
}

TEST(Info, OpensWindowModalSoTheTrayKeepsAnswering) {
  QWidget hiddenMain;
  TfrmInfo d(&hiddenMain);
  EXPECT_EQ(d.windowModality(), Qt::WindowModal);
  EXPECT_EQ(d.size(), QSize(279, 167));
  EXPECT_EQ(d.ui->lbHomepage->Link(), QString::fromUtf8(tw::build::HomepageUrl));
  EXPECT_TRUE(d.ui->lbNewsletter->Link().isEmpty());
}

TEST(Info, LanguageTextsLeaveTheVersionAlone) {
  struct Row {
    int language;
    const char* caption;
    const char* homepage;
    const char* newsletter;
  };
  const Row rows[] = {
      {0, "Information", "Visit Corvanta Homepage", "Subscribe Newsletter"},
      {1, "Information", "Corvanta Homepage besuchen", "Newsletter bestellen"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.language);
    TLocale locale;
    ASSERT_EQ(locale.SetLanguage(r.language), 0);
    TfrmInfo d;
    d.ui->lbCopy2->setText("stale");
    ApplyLanguageToInfo(&d, locale);
    EXPECT_EQ(d.windowTitle(), r.caption);
    EXPECT_EQ(d.ui->lbHomepage->text(), r.homepage);
    EXPECT_EQ(d.ui->lbNewsletter->text(), r.newsletter);
    EXPECT_EQ(d.ui->lbCopy->text(), tw::Ui(locale.GetText(0)));
    EXPECT_EQ(d.ui->lbCopy2->text(), tw::Ui(locale.GetText(96)));
    EXPECT_EQ(d.ui->Label1->text(), "Tidewell 1.0.0");
  }
}

// The ways a mail can go, each a stand-in: the user's mail program and
// sendmail record their arguments (tests/data/handoffs/record-args.sh), the
// desktop records the mailto: URLs it opens. Each is missing unless a row
// puts it in place.
class MailWays {
 public:
  MailWays() {
    SetMailClientProgram((dir_.path() / "no-mail-client").string());
    SetMailProgram((dir_.path() / "no-sendmail").string());
    SetMailtoOpener([](const QUrl&) { return false; });
  }
  ~MailWays() {
    SetMailClientProgram("");
    SetMailProgram("");
    SetMailtoOpener(nullptr);
  }
  std::vector<std::string> Args() const { return ReadRecords(dir_.path() / "argv"); }

 private:
  TTempDir dir_;
  TScopedEnv capture_{"HANDOFF_CAPTURE", dir_.path().string()};
};

// The subscription goes to the user's mail program to be seen and sent;
// without one, to the desktop as a mailto: URL; only then, and only when the
// user agrees in a question that shows address and subject, to sendmail.
// When nothing takes it the user is told.
TEST(Info, NewsletterIsHandedOverForReviewFirst) {
  const std::string address = tw::build::NewsletterAddress;
  const std::string recorder = HandoffData("record-args.sh");
  const std::vector<std::string> toMailProgram = {
      recorder, "--utf8", "--subject", "Newsletter_bestellen", "--body", "", address};
  const std::vector<std::string> toSendmail = {recorder, "-t", "-i"};
  const QString lines =
      QString::fromStdString("\n\nTo: " + address + "\nSubject: Newsletter_bestellen");
  const QString question =
      "No mail program could show you this message first. Send it now, "
      "unseen, through this computer's mail system?" +
      lines;
  const QString told =
      "No mail program could take the message. To send it, write yourself:" + lines;
  struct Row {
    const char* name;
    const char* client;  // the mail program's exit status; null: there is none
    bool desktop;        // the desktop opens mailto: URLs
    bool sendmail;
    QMessageBox::StandardButton answer;  // to the question; NoButton: none may come
    std::vector<std::string> args;       // what the mail program or sendmail got
    bool opened;                         // the desktop got the URL
    bool told;
  };
  const Row rows[] = {
      {"the mail program takes it", "0", true, true, QMessageBox::NoButton, toMailProgram, false,
       false},
      {"the mail program fails: the desktop", "3", true, true, QMessageBox::NoButton, toMailProgram,
       true, false},
      {"no mail program: the desktop", nullptr, true, true, QMessageBox::NoButton, {}, true, false},
      {"only sendmail, not wanted", nullptr, false, true, QMessageBox::No, {}, false, false},
      {"only sendmail, wanted", nullptr, false, true, QMessageBox::Yes, toSendmail, false, false},
      {"nothing takes it", nullptr, false, false, QMessageBox::NoButton, {}, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MailWays ways;
    if (r.client) SetMailClientProgram(recorder);
    TScopedEnv exitStatus("HANDOFF_EXIT", r.client ? r.client : "0");
    if (r.sendmail) SetMailProgram(recorder);
    std::unique_ptr<UrlRecorder> desktop;
    if (r.desktop) {
      SetMailtoOpener(nullptr);  // QDesktopServices, to the recorder
      desktop = std::make_unique<UrlRecorder>(QStringList{"mailto"});
    }
    QString asked, shown;
    if (r.answer != QMessageBox::NoButton) {
      modal::Expect([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        asked = box->text();
        box->button(r.answer)->click();
      });
    }
    if (r.told) {
      modal::Expect([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
      });
    }
    TfrmInfo d;
    d.setWindowModality(Qt::NonModal);  // so that the only modal dialogs are the mail's
    d.show();
    QTest::mouseClick(d.ui->lbNewsletter, Qt::LeftButton);
    EXPECT_EQ(modal::Pending(), 0);
    EXPECT_EQ(ways.Args(), r.args);
    if (desktop) {
      ASSERT_EQ(desktop->Opened.size(), r.opened ? 1u : 0u);
      if (r.opened) {
        EXPECT_EQ(desktop->Opened[0].toString(QUrl::FullyEncoded).toStdString(),
                  "mailto:" + address + "?subject=Newsletter_bestellen&body=");
      }
    }
    EXPECT_EQ(asked, r.answer != QMessageBox::NoButton ? question : QString());
    EXPECT_EQ(shown, r.told ? told : QString());
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

TEST(Info, HomepageLinkOpensTheHomepageAndSendsNoMail) {
  MailWays ways;
  SetMailClientProgram(HandoffData("record-args.sh"));
  UrlRecorder browser;
  TfrmInfo d;
  d.show();
  QTest::mouseClick(d.ui->lbHomepage, Qt::LeftButton);
  ASSERT_EQ(browser.Opened.size(), 1u);
  EXPECT_EQ(browser.Opened[0], QUrl(QString::fromUtf8(tw::build::HomepageUrl)));
  EXPECT_TRUE(ways.Args().empty());
}

}  // namespace
