// The About dialog: its blinking icon, its texts in both languages, and what
// its two links hand to the browser and to the mail system.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "controls/LinkLabel.h"
#include "controls/Text.h"
#include "controls/UrlRecorder.h"
#include "dialogs/Info.h"
#include "locale/Locale.h"
#include "platform/Mail.h"
#include "platform/Timer.h"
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

// A stand-in mail program in a temporary folder: it records its arguments
// and the message, then exits with the given status.
class MailStandIn {
 public:
  explicit MailStandIn(int status = 0) {
    const QString script = dir_.filePath("sendmail");
    QFile f(script);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args\"\n"
                           "cat > \"$d/mail\"\nexit %1\n")
                .arg(status)
                .toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SetMailProgram(script.toStdString());
  }
  ~MailStandIn() { SetMailProgram(""); }
  bool Ran() const { return QFile::exists(dir_.filePath("args")); }
  QString Mail() const {
    QFile f(dir_.filePath("mail"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

 private:
  QTemporaryDir dir_;
};

TEST(Info, NewsletterLinkSendsTheMailAndOpensNothing) {
  MailStandIn mailer;
  UrlRecorder browser;
  TfrmInfo d;
  d.show();
  QTest::mouseClick(d.ui->lbNewsletter, Qt::LeftButton);
  EXPECT_TRUE(browser.Opened.empty());
  ASSERT_TRUE(mailer.Ran());
  const QString mail = mailer.Mail();
  EXPECT_TRUE(mail.startsWith(QStringLiteral("To: %1\n").arg(tw::build::NewsletterAddress)))
      << mail.toStdString();
  EXPECT_TRUE(mail.contains("\nSubject: Newsletter_bestellen\n")) << mail.toStdString();
  EXPECT_TRUE(mail.endsWith("\n\n")) << "no body: " << mail.toStdString();
}

TEST(Info, HomepageLinkOpensTheHomepageAndSendsNoMail) {
  MailStandIn mailer;
  UrlRecorder browser;
  TfrmInfo d;
  d.show();
  QTest::mouseClick(d.ui->lbHomepage, Qt::LeftButton);
  ASSERT_EQ(browser.Opened.size(), 1u);
  EXPECT_EQ(browser.Opened[0], QUrl(QString::fromUtf8(tw::build::HomepageUrl)));
  EXPECT_FALSE(mailer.Ran());
}

// Whatever the mail system does, the open dialog shows nothing and stays
// open; OK then ends its modal loop.
TEST(Info, FailedNewsletterMailShowsNothing) {
  struct Row {
    const char* name;
    int status;  // the stand-in's exit status; -1: no mail program at all
  };
  const Row rows[] = {{"NoMailProgram", -1}, {"MailProgramFails", 75}};
  // Each row's dialog lives to the end, so the modal watch never sees two at one address.
  std::vector<std::unique_ptr<QWidget>> mains;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<MailStandIn> mailer;
    if (r.status < 0)
      SetMailProgram("/nonexistent/sendmail");
    else
      mailer = std::make_unique<MailStandIn>(r.status);
    UrlRecorder browser;
    QWidget* hiddenMain = mains.emplace_back(std::make_unique<QWidget>()).get();
    TfrmInfo& d = *new TfrmInfo(hiddenMain);
    bool answered = false;
    modal::Expect([&](QWidget* w) {
      answered = true;
      EXPECT_EQ(w, &d);
      QTest::mouseClick(d.ui->lbNewsletter, Qt::LeftButton);
      EXPECT_EQ(QApplication::activeModalWidget(), &d) << "no message box on top";
      for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_TRUE(top == &d || !top->isVisible()) << "shown: " << top->metaObject()->className();
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(QApplication::overrideCursor(), nullptr);
      EXPECT_TRUE(browser.Opened.empty());
      QTest::mouseClick(d.ui->btnOk, Qt::LeftButton);
    });
    d.exec();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(d.isVisible());
    if (mailer) {
      EXPECT_TRUE(mailer->Ran());
    }
    SetMailProgram("");
  }
  EXPECT_EQ(modal::Pending(), 0);
}

}  // namespace
