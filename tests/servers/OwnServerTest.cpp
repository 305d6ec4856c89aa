// The user's own time server on the server page: a setting found in no entry
// is shown and asked, and a typed name becomes the server only when it answers.
// Every server here is a scripted one on loopback.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include "ServerFixture.h"
#include "net/Nts.h"
#include "net/SyncReason.h"
#include "support/FakeClock.h"
#include "support/FakeSntpServer.h"
#include "support/NtsServer.h"

namespace {

class OwnServer : public ServerPage {
 protected:
  void SetUp() override {
    ServerPage::SetUp();
    ASSERT_TRUE(answering_.Ok());
    ASSERT_TRUE(silent_.Ok());
    answering_.SetDefault(FakeSntpServer::Step::Answer(
        FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 11, 20))));
  }

  // The list file holds one entry at the silent server; Server is setting.
  void Start(const std::string& setting) {
    WriteServerFile("## notes\r\n" + EncodeServerLine(TServer(ListedName() + ";Listed")) + "\r\n");
    MakeMain();
    Prefs().Server = setting;
    Prefs().Sources = 1;  // the Server alone, as before agreement
    TfrmOptions& d = Open();
    d.Ask.Timeout = 1500;  // generous for a loaded machine
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.activateWindow();  // focus moves, and leaves the box, only in the active window
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    ui().pctMain->setCurrentWidget(ui().shtServer);
  }

  std::string ListedName() const { return "127.0.0.2:" + silent_.PortText(); }
  std::string AnsweringName() const { return "127.0.0.1:" + answering_.PortText(); }
  QLineEdit* Edit() { return ui().cbxServer->lineEdit(); }

  // Types text into the box as the user does, replacing what it showed.
  void Type(const std::string& text) {
    ui().cbxServer->setFocus();
    Edit()->selectAll();
    QTest::keyClicks(ui().cbxServer, QString::fromStdString(text));
  }

  FakeSntpServer answering_{"127.0.0.1"};
  FakeSntpServer silent_{"127.0.0.2"};
};

TEST_F(OwnServer, ASettingOutsideTheListIsShownOnTopAndAskedByGetTime) {
  Start(AnsweringName());
  EXPECT_EQ(Items(), QStringList({QString::fromStdString(AnsweringName()),
                                  QString::fromStdString(ListedName())}));
  EXPECT_EQ(ui().cbxServer->currentIndex(), 0);
  EXPECT_EQ(ui().lbLocation->text(), "Own server");

  ui().btnGetTime->click();
  EXPECT_TRUE(answering_.WaitForRequests(1, 5000));
  EXPECT_EQ(answering_.Requests().size(), 1u) << "the setting is what Get time asks";
  EXPECT_TRUE(silent_.Requests().empty()) << "the list's first entry is not asked";
  EXPECT_EQ(Status(), Text(58));
  EXPECT_EQ(Prefs().Server, AnsweringName());

  // The language switch speaks of the own entry in the new language.
  dialog_->btnLanguageClick();
  EXPECT_EQ(ui().lbLocation->text(), "Eigener Server");
}

TEST_F(OwnServer, AHandEditedSettingNoListLineCouldHoldStaysOutOfTheList) {
  // Saved, it would read back split at the ';' and be added again at every start.
  Start("a.example;Hamburg");
  EXPECT_EQ(Names(), std::vector<std::string>{ListedName()});
  EXPECT_EQ(Prefs().Server, "a.example;Hamburg");
}

TEST_F(OwnServer, ATypedNameThatAnswersBecomesTheServerAndIsSavedAsOwn) {
  FakeSntpServer v6("::1");
  ASSERT_TRUE(v6.Ok()) << "no IPv6 loopback";
  v6.SetDefault(FakeSntpServer::Step::Answer(
      FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 11, 20))));
  struct Row {
    const char* how;
    FakeSntpServer& server;
    std::string name;
    Qt::Key key;
  } rows[] = {
      {"confirmed by Enter", answering_, AnsweringName(), Qt::Key_Return},
      {"confirmed by leaving the box", answering_, AnsweringName(), Qt::Key_Tab},
      {"an IPv6 address with a port", v6, "[::1]:" + v6.PortText(), Qt::Key_Return},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.how);
    Close();
    main_.reset();
    const std::size_t before = r.server.Requests().size();
    Start(ListedName());
    Type("  " + r.name + " ");  // blanks around a name are dropped
    QTest::keyClick(ui().cbxServer, r.key);

    EXPECT_EQ(r.server.Requests().size(), before + 1) << "asked once";
    EXPECT_EQ(Prefs().Server, r.name);
    EXPECT_EQ(Names(), (std::vector<std::string>{r.name, ListedName()}));
    EXPECT_EQ(ui().cbxServer->currentIndex(), 0);
    EXPECT_EQ(ui().lbLocation->text(), "Own server");
    EXPECT_EQ(Status(), Text(58));
    EXPECT_TRUE(dialog_->isEnabled());

    // Saved at the end, and own again when read back.
    Close();
    main_.reset();
    TPrefs reread(AppDir() + "dat/");
    reread.Load();
    EXPECT_EQ(reread.Server, r.name);
    ASSERT_EQ(reread.Servers->Count(), 2);
    EXPECT_EQ(reread.Servers->Get(0)->Name, r.name);
    EXPECT_TRUE(reread.Servers->Get(0)->Own);
    EXPECT_FALSE(reread.Servers->Get(1)->Own);
  }
}

TEST_F(OwnServer, ATypedNameThatIsNoServerOrDoesNotAnswerChangesNothingAndSaysWhy) {
  Start(ListedName());
  TLocale& locale = *main_->Locale;
  // The port asked, not always 123.
  const std::string noAnswer = WithReason(
      locale.GetText(59),
      FillText(locale.GetText(TAddedText::SyncNoAnswerPort), silent_.PortText()));
  const std::string badName = locale.GetText(TAddedText::BadServerName);
  struct Row {
    std::string typed;
    std::string status;
    bool asked;
  } rows[] = {
      {"127.0.0.3:" + silent_.PortText(), noAnswer, true},  // nobody there
      {"bad name", badName, false},
      {"a.example;Hamburg", badName, false},
      {"$(touch pwned)", badName, false},
      {"127.0.0.1:0", badName, false},
  };
  TScratchDir scratch;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.typed);
    const std::size_t asked = answering_.Requests().size() + silent_.Requests().size();
    Type(r.typed);
    QTest::keyClick(ui().cbxServer, Qt::Key_Return);
    EXPECT_EQ(Status(), tw::Ui(r.status));
    EXPECT_EQ(Prefs().Server, ListedName());
    EXPECT_EQ(Names(), std::vector<std::string>{ListedName()});
    EXPECT_EQ(ui().cbxServer->currentText(), QString::fromStdString(ListedName()))
        << "the box shows the chosen server again";
    EXPECT_EQ(ui().lbLocation->text(), "Listed");
    EXPECT_EQ(answering_.Requests().size() + silent_.Requests().size(), asked)
        << "no listed or answering server is asked instead";
    EXPECT_TRUE(dialog_->isEnabled());
  }
  EXPECT_TRUE(scratch.Files().isEmpty()) << "a typed name is never run";
}

TEST_F(OwnServer, WithNtsOnATypedNameIsAskedOverNtsAtThePortItCarries) {
  if (Chronyd::Program().empty()) GTEST_SKIP() << "chronyd is not installed (Debian: chrony)";
  TNtsServer nts;
  std::string why;
  ASSERT_TRUE(nts.Start(why)) << why;
  TScopedEnv trust("SSL_CERT_FILE", nts.AuthorityFile());
  Start(ListedName());
  dialog_->Ask.Timeout = 10000;  // a key exchange on a loaded machine
  Prefs().Nts = true;
  FakeClock().Reset();  // certificates are checked against the clock: the machine's time
  TLocale& locale = *main_->Locale;

  // A plain server offers no authenticated time: no plain query instead, nothing changes.
  Type(AnsweringName());
  QTest::keyClick(ui().cbxServer, Qt::Key_Return);
  EXPECT_EQ(Status(),
            tw::Ui(WithReason(locale.GetText(59), locale.GetText(TAddedText::NtsNotOffered))));
  EXPECT_TRUE(answering_.Requests().empty());
  EXPECT_EQ(Prefs().Server, ListedName());

  Type(nts.Target());
  QTest::keyClick(ui().cbxServer, Qt::Key_Return);
  EXPECT_EQ(Status(), Text(58));
  EXPECT_EQ(Prefs().Server, nts.Target());
  EXPECT_EQ(Names(), (std::vector<std::string>{nts.Target(), ListedName()}));
  EXPECT_TRUE(FakeClock().SetRequests.empty());
  NtsSessions().Clear();
}

}  // namespace
