// "Test servers" and what follows it: SNTP to scripted servers on distinct
// loopback addresses, several at once, ping by real ICMP or a stand-in ping
// program, stopping the test, the report and its question, the report mail
// (caught by a stand-in of the user's mail program), the deletion of failed servers and
// what each entry keeps of the test.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <map>

#include "BuildSettings.h"
#include "ServerFixture.h"
#include "app/TrayIcon.h"
#include "dialogs/MailHandoff.h"
#include "net/Nts.h"
#include "net/ServerCheck.h"
#include "net/Sntpsend.h"
#include "platform/Ping.h"
#include "support/FakeClock.h"
#include "support/FakeSntpServer.h"
#include "support/ModalWatch.h"
#include "support/NtsServer.h"

namespace {

const std::string kAdvice =
    "\nWe advise you to notify us about this and we manually\nre-check this and update the "
    "server list if necessary.\n";
// Each failed server's line says why it gave no time.
const std::string kNoName = " \u2013 The server's name cannot be resolved.\n";
const std::string kQuestion = "You can also delete the affected server(s) from your local list.";

class ServerTest : public ServerPage {
 protected:
  // The line of a server that did not answer: it names the port asked (every
  // scripted server here has the first one's).
  std::string Silent() const {
    return " \u2013 The server did not answer (UDP port " + sntp_.front()->PortText() +
           " may be blocked).\n";
  }
  void SetUp() override {
    ServerPage::SetUp();
    setenv("HANDOFF_CAPTURE", scratch_.path().c_str(), 1);
    // Mail programs that are never there unless a test puts one in place,
    // and a desktop that opens no mailto: URL.
    SetMailClientProgram(scratch_.path() + "/no-mail-client");
    SetMailProgram(scratch_.path() + "/no-mailer");
    SetMailtoOpener([](const QUrl&) { return false; });
  }
  void TearDown() override {
    TPINGSend::SetUseSockets(true);
    TPINGSend::SetPingProgram("");
    SetMailProgram("");
    SetMailClientProgram("");
    SetMailtoOpener(nullptr);
    unsetenv("PING_EXIT");
    unsetenv("HANDOFF_EXIT");
    ServerPage::TearDown();
  }

  // A time server answering on address (all on one port, the dialog's TargetPort).
  void AnsweringServer(const std::string& address) {
    const std::uint16_t port = sntp_.empty() ? 0 : sntp_.front()->Port();
    sntp_.push_back(std::make_unique<FakeSntpServer>(address, port));
    ASSERT_TRUE(sntp_.back()->Ok()) << address;
    sntp_.back()->SetDefault(FakeSntpServer::Step::Answer(
        FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 11, 20))));
  }

  // Opens the dialog with a short SNTP time-out, its port set to the servers'
  // (an address without a server there stays silent), recording every status text.
  TfrmOptions& OpenForTest() {
    TfrmOptions& d = Open();
    if (sntp_.empty()) AnsweringServer("127.0.0.2");
    d.Ask.Port = sntp_.front()->PortText();
    d.Ask.Timeout = 1500;  // generous for a loaded machine; silent servers cost it each
    QObject::connect(ui().stbStatus, &QStatusBar::messageChanged, &d, [this](const QString& s) {
      if (!s.isEmpty()) statuses_.push_back(s.toStdString());
    });
    return d;
  }

  // A time server on address that answers, but unsynchronized (leap 3).
  void UnsyncedServer(const std::string& address) {
    AnsweringServer(address);
    std::string answer = FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 11, 20));
    answer[0] = static_cast<char>(0xE4);
    sntp_.back()->SetDefault(FakeSntpServer::Step::Answer(answer));
  }
  // A time server on address that never answers.
  void SilentServer(const std::string& address) {
    AnsweringServer(address);
    sntp_.back()->SetDefault(FakeSntpServer::Step::Silence());
  }
  // Each entry's verdict, as "name verdict[+nts]".
  std::vector<std::string> Verdicts() {
    std::vector<std::string> out;
    const char* words[] = {"untested", "answered", "notime", "silent"};
    for (int i = 0; i < Prefs().Servers->Count(); ++i) {
      const TServer* s = Prefs().Servers->Get(i);
      out.push_back(s->Name + " " + words[static_cast<int>(s->Verdict)] +
                    (s->OffersNts ? "+nts" : ""));
    }
    return out;
  }
  static std::string Progress(int done, int of) {
    return "Checking servers: " + std::to_string(done) + " of " + std::to_string(of) + " done";
  }

  // A fresh main window and dialog over entries, no mail recorded, pings to the stand-in.
  void Restart(const std::vector<std::string>& entries) {
    Close();
    main_.reset();
    QFile::remove(QString::fromStdString(scratch_.path() + "/argv"));
    AddServers(entries);
    OpenForTest();
    PingThroughStandIn();
  }

  void PingThroughStandIn() {
    TPINGSend::SetUseSockets(false);
    TPINGSend::SetPingProgram(ServersData("ping-standin.sh"));
  }
  // The user's mail program is a stand-in that records its arguments.
  void MailThroughStandIn() { SetMailClientProgram(HandoffData("record-args.sh")); }

  // The stand-in ping program's calls, each its argument list.
  std::vector<std::vector<std::string>> PingCalls() {
    const std::vector<std::string> records = ReadRecords(scratch_.path() + "/calls");
    std::vector<std::vector<std::string>> calls;
    for (std::size_t i = 0; i < records.size();) {
      const auto n = static_cast<std::size_t>(std::atoi(records[i].c_str()));
      calls.emplace_back(records.begin() + static_cast<long>(i + 1),
                         records.begin() + static_cast<long>(std::min(records.size(), i + 1 + n)));
      i += 1 + n;
    }
    return calls;
  }
  // The host of each ping, in the order they were sent.
  std::vector<std::string> PingedHosts() {
    std::vector<std::string> hosts;
    for (const auto& call : PingCalls()) {
      // The host always comes last, after "--", so it is never taken for an option.
      EXPECT_GE(call.size(), 2u);
      if (call.size() < 2) continue;
      EXPECT_EQ(call[call.size() - 2], "--");
      hosts.push_back(call.back());
    }
    return hosts;
  }
  // The mail program's arguments: --utf8 --subject S --body B address.
  std::vector<std::string> MailArgs() { return ReadRecords(scratch_.path() + "/argv"); }
  bool MailSent() { return QFile::exists(QString::fromStdString(scratch_.path() + "/argv")); }
  std::string MailBody() {
    const std::vector<std::string> args = MailArgs();
    return args.size() == 7 ? args[5] : std::string();
  }
  // The report's body as the mail program gets it (line breaks as LF).
  std::string ReportBody(const std::vector<std::string>& names) {
    std::string body = "The following servers could not be checked:\n\n";
    for (const std::string& name : names) body += name + "\n";
    return body + "\n\n06/26/03 14:11:17\n";
  }

  TScratchDir scratch_;
  std::vector<std::unique_ptr<FakeSntpServer>> sntp_;
  std::vector<std::string> statuses_;
};

// ---- Everything answered ----

TEST_F(ServerTest, AnEmptyListSaysThereIsNothingToTest) {
  MakeMain();
  TfrmOptions& d = OpenForTest();
  PingThroughStandIn();
  TBoxSeen box;
  AnswerBox(box);
  ui().btnTest->click();
  EXPECT_EQ(box.icon, QMessageBox::Information);
  EXPECT_EQ(box.text, "The server list is empty: there is nothing to test.");
  EXPECT_TRUE(sntp_.front()->Requests().empty());
  EXPECT_TRUE(PingCalls().empty());
  EXPECT_TRUE(statuses_.empty());
  EXPECT_TRUE(d.isEnabled());
}

TEST_F(ServerTest, ServersThatGiveTheTimeAreNotPingedAndTheClockIsLeftAlone) {
  AnsweringServer("127.0.0.2");
  AnsweringServer("127.0.0.3");
  AddServers({"127.0.0.2;Here", "127.0.0.3;There"});
  main_->AddTrayIcon();
  TfrmOptions& d = OpenForTest();
  d.Ask.SyncTime = true;  // even so, the test only reads the time
  FakeClock().AllowSet = true;
  PingThroughStandIn();

  // The frame, seen at the first progress text: every control is off but the
  // Test button, which is the Cancel button meanwhile.
  struct {
    bool download = true, box = true, language = true, test = false;
    QString caption;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QString tip;
  } during;
  QObject::connect(ui().stbStatus, &QStatusBar::messageChanged, &d, [&](const QString& s) {
    if (s.toStdString() != Progress(0, 2)) return;
    during = {ui().btnDownload->isEnabled(), ui().cbxServer->isEnabled(),
              ui().btnLanguage->isEnabled(), ui().btnTest->isEnabled(), ui().btnTest->text(),
              d.cursor().shape(), main_->Tray->Tip()};
  });
  TBoxSeen box;
  AnswerBox(box);
  ui().btnTest->click();

  EXPECT_EQ(box.text, "All servers were tested successfully.");
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_.front(), Progress(0, 2));
  EXPECT_EQ(statuses_.back(), "Finished.");
  EXPECT_TRUE(PingCalls().empty());
  EXPECT_EQ(sntp_[0]->Requests().size(), 1u);
  EXPECT_EQ(sntp_[1]->Requests().size(), 1u);
  EXPECT_TRUE(FakeClock().SetRequests.empty()) << "the test never sets the clock";
  EXPECT_FALSE(during.download);
  EXPECT_FALSE(during.box);
  EXPECT_FALSE(during.language);
  EXPECT_TRUE(during.test);
  EXPECT_EQ(during.caption, "&Cancel");
  EXPECT_EQ(during.cursor, Qt::BusyCursor);
  EXPECT_EQ(during.tip, "Tidewell\nChecking servers...");
  EXPECT_TRUE(ui().btnDownload->isEnabled());
  EXPECT_TRUE(ui().cbxServer->isEnabled());
  EXPECT_EQ(ui().btnTest->text(), "&Test servers");
  EXPECT_EQ(d.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(main_->Tray->Tip(), "Tidewell");
  EXPECT_EQ(Verdicts(), (std::vector<std::string>{"127.0.0.2 answered", "127.0.0.3 answered"}));
}

// A silent server does not hold up the others: the one behind it in the
// list is done while it still waits, and the progress counts that.
TEST_F(ServerTest, ServersAreAskedSideBySideAndTheProgressCountsThem) {
  SilentServer("127.0.0.2");
  AnsweringServer("127.0.0.3");
  AddServers({"127.0.0.2;Silent", "127.0.0.3;Here"});
  OpenForTest();
  PingThroughStandIn();
  TBoxSeen choice;
  AnswerChoice(choice, "Cancel");
  ui().btnTest->click();
  ASSERT_GE(statuses_.size(), 3u);
  EXPECT_EQ(statuses_.front(), Progress(0, 2));
  EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), Progress(1, 2)), statuses_.end());
  EXPECT_EQ(statuses_.back(), "Finished.");
  EXPECT_EQ(choice.text.toStdString(), "The following server could not be reached:\n\n127.0.0.2" +
                                           Silent() + kAdvice + kQuestion);
  EXPECT_EQ(PingedHosts(), std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(Verdicts(), (std::vector<std::string>{"127.0.0.2 silent", "127.0.0.3 answered"}));
}

// ---- The report ----

// Which choices the report offers, and what Enter does: with every tested
// server failed (most likely offline) nothing is offered for deletion.
TEST_F(ServerTest, TheReportOffersDeletionOnlyWhenSomeServerGaveTheTime) {
  struct Row {
    const char* name;
    std::vector<std::string> entries;
    const char* pingExit;
    QMessageBox::Icon icon;
    QStringList buttons;
    QString byDefault;
    std::string text;
    std::vector<std::string> namesAfterEnter;
    bool mailed;
  } rows[] = {
      {"every server failed: offline",
       {"127.0.0.3;A", "127.0.0.4;B"}, "1", QMessageBox::Information, {"OK"}, "OK",
       "No server answered: is this computer offline?\n\nNone of the servers tested (2) gave the "
       "time, so none is offered for deletion.",
       {"127.0.0.3", "127.0.0.4"}, false},
      {"every server failed, all answer ping",
       {"127.0.0.3;A", "127.0.0.4;B"}, "0", QMessageBox::Information, {"OK"}, "OK",
       "No server answered: is this computer offline?\n\nNone of the servers tested (2) gave the "
       "time, so none is offered for deletion.\n2 of them answer ping: this network may block "
       "time queries.",
       {"127.0.0.3", "127.0.0.4"}, false},
      {"some failed: Enter means both",
       {"127.0.0.3;A", "127.0.0.2;Here"}, "1", QMessageBox::Question,
       {"&Notify", "&Delete", "&Both", "&Abort"}, "&Both",
       "The following server could not be reached:\n\n127.0.0.3", {"127.0.0.2"}, true},
  };
  AnsweringServer("127.0.0.2");
  MailThroughStandIn();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Restart(r.entries);
    setenv("PING_EXIT", r.pingExit, 1);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString byDefault, text;
    modal::Expect([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      icon = box->icon();
      text = box->text();
      QList<QPushButton*> shown = box->findChildren<QPushButton*>();
      std::sort(shown.begin(), shown.end(), [box](QPushButton* a, QPushButton* b) {
        return a->mapTo(box, QPoint()).x() < b->mapTo(box, QPoint()).x();
      });
      for (QPushButton* b : shown) buttons << b->text();
      if (box->defaultButton()) byDefault = box->defaultButton()->text();
      QTest::keyClick(w, Qt::Key_Return);
    });
    ui().btnTest->click();
    EXPECT_EQ(modal::Pending(), 0);
    EXPECT_EQ(icon, r.icon);
    EXPECT_EQ(buttons, r.buttons);
    EXPECT_EQ(byDefault, r.byDefault);
    EXPECT_EQ(text.toStdString().substr(0, r.text.size()), r.text);
    EXPECT_EQ(Names(), r.namesAfterEnter);
    EXPECT_EQ(MailSent(), r.mailed);
  }
}

// Deleting what the report listed asks once more when nothing would be left.
TEST_F(ServerTest, ADeletionThatWouldEmptyTheListAsksOnceMore) {
  struct Row {
    const char* name;
    std::vector<std::string> entries, remove;
    const char* answer;  // the question's button, or null when none may come
    std::vector<std::string> left;
  } rows[] = {
      {"nothing left, No keeps the list", {"a;A", "a;B"}, {"a", "a"}, "No", {"a", "a"}},
      {"nothing left, Yes deletes", {"a;A"}, {"a"}, "Yes", {}},
      {"one left: no question", {"a;A", "a;B"}, {"a"}, nullptr, {"a"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Close();
    main_.reset();
    AddServers(r.entries);
    TfrmOptions& d = Open();
    TBoxSeen question;
    if (r.answer) AnswerBox(question, std::string(r.answer) == "Yes" ? QMessageBox::Yes
                                                                      : QMessageBox::No);
    d.DeleteReported(r.remove);
    EXPECT_EQ(modal::Pending(), 0);
    EXPECT_EQ(question.shown, r.answer != nullptr);
    if (r.answer) {
      EXPECT_EQ(question.icon, QMessageBox::Question);
      EXPECT_EQ(question.text, "This deletes every server of your list, and Tidewell then has "
                               "no server to ask.\nDelete them all?");
    }
    EXPECT_EQ(Names(), r.left);
  }
}

// ---- Stopping the test ----

// Escape, the close box and the Cancel button each stop a running test: the
// dialog stays, reports what was found so far and runs nothing any more; the
// entries not reached keep no verdict.
TEST_F(ServerTest, EscapeTheCloseBoxOrCancelStopTheTestAndReportWhatWasFound) {
  struct Row {
    const char* name;
    std::function<void(TfrmOptions&)> stop;
  } rows[] = {
      {"Escape", [](TfrmOptions& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"close box", [](TfrmOptions& d) { d.close(); }},
      {"Cancel button", [](TfrmOptions& d) { d.ui->btnTest->click(); }},
  };
  SilentServer("127.0.0.2");
  AnsweringServer("127.0.0.3");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Close();
    main_.reset();
    statuses_.clear();
    AddServers({"127.0.0.2;Silent", "127.0.0.3;Here", "127.0.0.2;Silent too"});
    TfrmOptions& d = OpenForTest();
    d.Ask.Timeout = 30000;  // only a stop ends this test in time
    d.setWindowModality(Qt::NonModal);  // shown for its close box, not exec'd: not for the watch
    d.show();
    PingThroughStandIn();
    // The stop, once the answering server is done and the silent ones wait.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (Status().toStdString() != Progress(1, 3) || sntp_[0]->Requests().size() < 2) return;
      poll.stop();
      r.stop(d);
    });
    poll.start(10);
    TBoxSeen box;
    AnswerBox(box);
    ui().btnTest->click();
    EXPECT_EQ(box.text, "The test was stopped after 1 of 3 servers.\n\nAll servers were tested "
                        "successfully.");
    EXPECT_TRUE(d.isVisible()) << "the dialog stays";
    EXPECT_FALSE(d.Worker->Busy());
    EXPECT_TRUE(PingCalls().empty()) << "nothing went on after the stop";
    EXPECT_EQ(Verdicts(), (std::vector<std::string>{"127.0.0.2 untested", "127.0.0.3 answered",
                                                    "127.0.0.2 untested"}));
    EXPECT_EQ(ui().btnTest->text(), "&Test servers");
    EXPECT_TRUE(ui().btnDownload->isEnabled());
    // Once the test is over, Escape closes the dialog again.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
  }
}

TEST_F(ServerTest, EnterChoosesBothTheMailFirstThenTheDeletion) {
  AnsweringServer("127.0.0.2");
  AddServers({"127.0.0.3;Gone", "127.0.0.2;Here"});
  Prefs().Server = "127.0.0.3";
  MailThroughStandIn();
  main_->AddTrayIcon();
  TfrmOptions& d = OpenForTest();
  PingThroughStandIn();

  // One record of what happened, in order: progress texts and changes of the box.
  std::vector<std::string> events;
  std::string tipWhileMailing;
  QObject::connect(ui().stbStatus, &QStatusBar::messageChanged, &d, [&](const QString& s) {
    events.push_back("status: " + s.toStdString());
    if (s == "Sending notification mail") tipWhileMailing = main_->Tray->Tip().toStdString();
  });
  QObject::connect(ui().cbxServer->model(), &QAbstractItemModel::rowsRemoved, &d,
                   [&] { events.push_back("box changed"); });
  TBoxSeen choice;
  modal::Expect([&](QWidget* w) {
    choice.text = qobject_cast<QMessageBox*>(w)->text();
    QTest::keyClick(w, Qt::Key_Return);
  });
  ui().btnTest->click();

  EXPECT_EQ(choice.text.toStdString(), "The following server could not be reached:\n\n127.0.0.3" +
                                           Silent() + kAdvice + kQuestion);
  const auto mailing = std::find(events.begin(), events.end(), "status: Sending notification mail");
  const auto deleting = std::find(events.begin(), events.end(), "box changed");
  ASSERT_NE(mailing, events.end());
  ASSERT_NE(deleting, events.end());
  EXPECT_LT(mailing, deleting) << "the mail goes before the deletion";
  EXPECT_EQ(tipWhileMailing, "Tidewell\nSending mail...");

  // The mail as the user's mail program gets it, for the user to see and send.
  EXPECT_EQ(MailArgs(),
            (std::vector<std::string>{HandoffData("record-args.sh"), "--utf8", "--subject",
                                      "___Tidewell, Serverlist report", "--body",
                                      ReportBody({"127.0.0.3"}), tw::build::SupportAddress}));

  // The deleted server was the chosen one: the first remaining takes its place.
  EXPECT_EQ(Names(), std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(Items(), QStringList{"127.0.0.2"});
  EXPECT_EQ(Prefs().Server, "127.0.0.2");
  EXPECT_EQ(ui().lbLocation->text(), "Here");
  EXPECT_EQ(Status(), "Sending notification mail") << "the last progress text stays";
  EXPECT_TRUE(d.isEnabled());
  EXPECT_EQ(main_->Tray->Tip(), "Tidewell");
}

TEST_F(ServerTest, TwoFailingEntriesOfOneNameAreBothListedAndBothDeleted) {
  AnsweringServer("127.0.0.2");
  AddServers({"127.0.0.3;First", "127.0.0.2;Here", "127.0.0.3;Second"});
  Prefs().Server = "127.0.0.2";
  OpenForTest();
  PingThroughStandIn();
  TBoxSeen choice;
  AnswerChoice(choice, "No");  // "&Delete"
  ui().btnTest->click();
  EXPECT_EQ(choice.text.toStdString(),
            "The following 2 servers could not be reached:\n\n127.0.0.3" + Silent() + "127.0.0.3" +
                Silent() + kAdvice + kQuestion);
  EXPECT_EQ(Names(), std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(Prefs().Server, "127.0.0.2");
  EXPECT_FALSE(MailSent());
}

TEST_F(ServerTest, WithoutTheChoiceDialogTwoYesNoQuestionsAreAsked) {
  struct Row {
    const char* name;
    QMessageBox::StandardButton mail, remove;
  } rows[] = {
      {"mail only", QMessageBox::Yes, QMessageBox::No},
      {"delete only", QMessageBox::No, QMessageBox::Yes},
  };
  AnsweringServer("127.0.0.2");
  MailThroughStandIn();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Restart({"127.0.0.2;Here", "127.0.0.6;Gone"});
    // The choice dialog ends without any of its buttons.
    modal::Expect([](QWidget* w) { qobject_cast<QDialog*>(w)->done(0); });
    TBoxSeen first, second;
    AnswerBox(first, r.mail);
    AnswerBox(second, r.remove);
    ui().btnTest->click();
    EXPECT_EQ(modal::Pending(), 0);
    EXPECT_EQ(first.icon, QMessageBox::Question);
    EXPECT_EQ(first.text.toStdString(), "The following server could not be reached:\n\n127.0.0.6" +
                                            Silent() + kAdvice +
                                            "\nDo you want to send notification e-mail now?");
    EXPECT_EQ(second.text.toStdString(),
              kQuestion + "\nDo you want to delete those server(s) now?");
    EXPECT_EQ(MailSent(), r.mail == QMessageBox::Yes);
    EXPECT_EQ(Names().size(), r.remove == QMessageBox::Yes ? 1u : 2u);
  }
}

// ---- The choice dialog ----

// Forces one platform's order of dialog buttons.
class LayoutStyle : public QProxyStyle {
 public:
  LayoutStyle(int layout) : QProxyStyle(QStyleFactory::create("Fusion")), layout_(layout) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_DialogButtonLayout) return layout_;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

 private:
  int layout_;
};

TEST_F(ServerTest, ChoiceButtonsStandYesNoOkCancelUnderEveryButtonLayout) {
  const QString oldStyle = QApplication::style()->name();
  struct Row {
    const char* name;
    int layout;
    const char* click;
    TReportAction outcome;
  } rows[] = {
      {"Windows", QDialogButtonBox::WinLayout, "Yes", TReportAction::Notify},
      {"macOS", QDialogButtonBox::MacLayout, "No", TReportAction::Delete},
      {"KDE", QDialogButtonBox::KdeLayout, "OK", TReportAction::Both},
      {"GNOME", QDialogButtonBox::GnomeLayout, "Cancel", TReportAction::Abort},
  };
  MakeMain();
  TfrmOptions& d = OpenForTest();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    QApplication::setStyle(new LayoutStyle(r.layout));
    QStringList order, captions;
    QString byDefault, byEscape;
    modal::Expect([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
      std::sort(buttons.begin(), buttons.end(), [box](QPushButton* a, QPushButton* b) {
        return a->mapTo(box, QPoint()).x() < b->mapTo(box, QPoint()).x();
      });
      for (QPushButton* b : buttons) {
        order << b->objectName();
        captions << b->text();
      }
      if (box->defaultButton()) byDefault = box->defaultButton()->objectName();
      if (box->escapeButton()) byEscape = box->escapeButton()->objectName();
      box->findChild<QPushButton*>(r.click)->click();
    });
    EXPECT_EQ(d.AskReportAction("Which?"), r.outcome);
    EXPECT_EQ(order, QStringList({"Yes", "No", "OK", "Cancel"}));
    EXPECT_EQ(captions, QStringList({"&Notify", "&Delete", "&Both", "&Abort"}));
    EXPECT_EQ(byDefault, "OK");
    EXPECT_EQ(byEscape, "Cancel");
  }
  QApplication::setStyle(QStyleFactory::create(oldStyle));
}

TEST_F(ServerTest, EnterMeansBothAndEscOrTheCloseBoxMeanAbort) {
  struct Row {
    const char* name;
    std::function<void(QWidget*)> answer;
    TReportAction outcome;
  } rows[] = {
      {"Enter", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, TReportAction::Both},
      {"Esc", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, TReportAction::Abort},
      {"close box", [](QWidget* w) { w->close(); }, TReportAction::Abort},
      {"an accelerator", [](QWidget* w) { QTest::keyClick(w, Qt::Key_D, Qt::AltModifier); },
       TReportAction::Delete},
  };
  MakeMain();
  TfrmOptions& d = OpenForTest();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    modal::Expect(r.answer);
    EXPECT_EQ(d.AskReportAction("Which?"), r.outcome);
  }
  // German captions in the German interface.
  main_->Locale->SetLanguage(1);
  QStringList captions;
  modal::Expect([&](QWidget* w) {
    for (const char* name : {"Yes", "No", "OK", "Cancel"})
      captions << w->findChild<QPushButton*>(name)->text();
    QTest::keyClick(w, Qt::Key_Escape);
  });
  d.AskReportAction("?");
  EXPECT_EQ(captions,
            QStringList({"&Nachricht", QString::fromUtf8("&Löschen"), "&Beides", "&Abbruch"}));
}

// ---- The mail and the deletion on their own ----

TEST_F(ServerTest, AMailNothingCouldTakeIsToldAndFreesTheDialog) {
  struct Row {
    const char* name;
    std::string client;  // the user's mail program
    const char* exitCode;
  } rows[] = {
      {"no mail program", scratch_.path() + "/no-mail-client", "0"},
      {"the mail program fails", HandoffData("record-args.sh"), "3"},
  };
  AddServers({"a.example;Hamburg"});
  main_->AddTrayIcon();
  TfrmOptions& d = OpenForTest();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetMailClientProgram(r.client);
    setenv("HANDOFF_EXIT", r.exitCode, 1);
    TBoxSeen told;
    AnswerBox(told);
    d.SendServerReport({"a.example"});
    EXPECT_EQ(modal::Pending(), 0);
    EXPECT_EQ(told.icon, QMessageBox::Warning);
    EXPECT_EQ(told.text.toStdString(),
              "No mail program could take the message. To send it, write yourself:\n\nTo: " +
                  std::string(tw::build::SupportAddress) +
                  "\nSubject: ___Tidewell, Serverlist report");
    // Still running, and everything is back to normal.
    EXPECT_EQ(Status(), "Sending notification mail");
    EXPECT_TRUE(d.isEnabled());
    EXPECT_EQ(d.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(main_->Tray->Tip(), "Tidewell");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.example"});
  }
}

TEST_F(ServerTest, DeletingKeepsTheSettingWhenARemainingNameMatchesWithoutCase) {
  struct Row {
    const char* name;
    std::vector<std::string> entries;
    const char* server;
    std::vector<std::string> remove;
    QStringList items;
    int selected;
    const char* serverAfter;
    const char* location;
  } rows[] = {
      // clang-format off
      {"the chosen server goes: the first remaining takes its place",
       {"a;A", "b;B", "c;C"}, "b", {"b"}, {"a", "c"}, 0, "a", "A"},
      {"the own entry goes, a match without case keeps the setting's spelling",
       {"a;A", "c;C", "B.example;B"}, "b.EXAMPLE", {"b.EXAMPLE"}, {"a", "c", "B.example"}, 2,
       "b.EXAMPLE", "B"},
      {"a name no longer listed is passed over",
       {"a;A", "b;B"}, "a", {"gone", "b"}, {"a"}, 0, "a", "A"},
      {"each name deletes the first entry of that name",
       {"x;1", "y;2", "x;3"}, "y", {"x"}, {"y", "x"}, 0, "y", "2"},
      {"every server deleted: the setting stays", {"a;A"}, "a", {"a"}, {}, -1, "a", ""},
      // clang-format on
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Close();
    main_.reset();
    AddServers(r.entries);
    Prefs().Server = r.server;
    TfrmOptions& d = Open();
    d.DeleteServers(r.remove);
    EXPECT_EQ(Items(), r.items);
    EXPECT_EQ(ui().cbxServer->currentIndex(), r.selected);
    EXPECT_EQ(Prefs().Server, r.serverAfter);
    EXPECT_EQ(ui().lbLocation->text(), r.location);
    EXPECT_EQ(ui().btnGetTime->isEnabled(), !r.items.isEmpty());
    EXPECT_EQ(ui().btnAdjust->isEnabled(), !r.items.isEmpty());
    EXPECT_TRUE(ui().btnTest->isEnabled());
  }
}

// ---- The end of the program during an operation ----

// The dialog opened from the tray inside the running event loop; an end
// signal, or Exit from the tray menu opened over the busy dialog, arrives
// once the operation waits on a server that never answers (or trickles). The operation is let go, the dialog closes, no box shows,
// the loop ends within a second and both files are written.
TEST_F(ServerTest, TheEndOfTheProgramCancelsTheOperationAndWritesTheFiles) {
  TFixtureServer trickle;
  std::string why;
  ASSERT_TRUE(trickle.StartScripted(why)) << why;
  struct Row {
    const char* name;
    const char* button;
    const char* statusWhenWaiting;
    bool exitFromTray;  // Exit from the tray menu, opened over the busy dialog
  } rows[] = {
      {"server test, servers asked", "btnTest", "Checking servers: ", false},
      {"server test, Exit from the tray menu", "btnTest", "Checking servers: ", true},
      {"list download trickling", "btnDownload", "Downloading server list update...", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Close();
    main_.reset();
    FakeSntpServer silent("127.0.0.2");
    ASSERT_TRUE(silent.Ok());
    WriteServerFile("## the list as shipped\r\n");
    AddServers({"127.0.0.2;Silent", "127.0.0.3;Silent too"});
    Prefs().Server = "127.0.0.3";  // not the first entry: shows that the settings were written

    int boxes = 0;
    QObject::connect(qApp, &QApplication::focusChanged, main_.get(), [&](QWidget*, QWidget* now) {
      if (now && qobject_cast<QMessageBox*>(now->window())) ++boxes;
    });
    QElapsedTimer sinceClick;
    modal::Expect([&](QWidget* w) {
      auto* d = qobject_cast<TfrmOptions*>(w);
      ASSERT_NE(d, nullptr);
      d->Ask.Port = silent.PortText();
      d->Ask.Timeout = 20000;
      d->ListUrl = trickle.Url("/trickle");
      sinceClick.start();
      d->findChild<QPushButton*>(r.button)->click();
    });
    QElapsedTimer sinceEnd;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!frmOptions || sinceEnd.isValid()) return;
      // The download is waiting once the trickle has run a little.
      const bool waiting = std::string(r.button) == "btnTest"
                               ? !silent.Requests().empty()
                               : sinceClick.isValid() && sinceClick.elapsed() > 300;
      if (!waiting ||
          !frmOptions->ui->stbStatus->currentMessage().startsWith(r.statusWhenWaiting))
        return;
      if (!r.exitFromTray) {
        sinceEnd.start();
        main_->RequestQuit();  // what SIGTERM, SIGINT, SIGHUP and the session manager do
        return;
      }
      // The menu opens over the dialog and takes a click on Exit.
      if (main_->popTray->isVisible()) return;
      main_->TrayMessage(TTrayIcon::RightButtonUp);
      if (!main_->popTray->isVisible()) {
        ADD_FAILURE() << "the tray menu did not open";
        return;
      }
      sinceEnd.start();
      QTest::mouseClick(main_->popTray, Qt::LeftButton, {},
                        main_->popTray->actionGeometry(main_->pitExit).center());
    });
    poll.start(10);
    QTimer::singleShot(0, main_.get(), &TfrmMain::pitOptionsClick);
    bool ended = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(15000);
    ended = QApplication::exec() == 0;
    const qint64 took = sinceEnd.elapsed();
    poll.stop();
    ASSERT_TRUE(ended) << "the event loop did not end";
    ASSERT_TRUE(sinceEnd.isValid()) << "the operation never waited";
    EXPECT_LT(took, 1000) << "ms from the end signal to the end of the event loop";
    EXPECT_EQ(frmOptions, nullptr);
    EXPECT_EQ(boxes, 0) << "a message box showed after the end had begun";
    EXPECT_EQ(modal::Pending(), 0);
    main_.reset();  // as the program's end does: writes both files
    EXPECT_NE(ReadWholeFile(AppDir() + "dat/config.dat").find("Server=127.0.0.3"),
              std::string::npos);
    EXPECT_NE(ReadWholeFile(AppDir() + "dat/server.dat")
                  .find(EncodeServerLine(TServer("127.0.0.3;Silent too"))),
              std::string::npos);
  }
}

// ---- Inside a private network ----

// A server that answers ping but gives no time is reported with its reason,
// apart from the one that cannot be reached; each entry keeps what the test
// found, also across a restart.
TEST_F(ServerTest, ServersThatAnswerPingButGiveNoTimeAreReportedApartWithTheirReasons) {
  if (!InPrivateNetwork()) return;
  AnsweringServer("127.0.0.2");
  UnsyncedServer("127.0.0.3");
  WriteServerFile("## the list as shipped\r\n");
  AddServers({"nowhere.invalid;Nowhere", "127.0.0.2;Here", "127.0.0.3;Unsynchronized",
              "127.0.0.7;Nothing on the port"});
  OpenForTest();
  TBoxSeen choice;
  AnswerChoice(choice, "Cancel");
  ui().btnTest->click();
  EXPECT_EQ(choice.text.toStdString(),
            "The following server could not be reached:\n\nnowhere.invalid" + kNoName +
                "\nThe following 2 servers answer ping but give no time:\n\n127.0.0.3 \u2013 The "
                "server is not synchronized itself.\n127.0.0.7" + Silent() + kAdvice + kQuestion);
  EXPECT_EQ(sntp_[0]->Requests().size(), 1u);
  const std::vector<std::string> verdicts = {"nowhere.invalid silent", "127.0.0.2 answered",
                                             "127.0.0.3 notime", "127.0.0.7 notime"};
  EXPECT_EQ(Verdicts(), verdicts);
  // Kept in the list file, read again at the next start.
  Close();
  main_.reset();
  MakeMain();
  EXPECT_EQ(Verdicts(), verdicts);
}

TEST_F(ServerTest, ServerNamesStayDataAndShowAndMailWithoutControlCharacters) {
  if (!InPrivateNetwork()) return;
  const std::vector<std::string> names = {"x;touch pwned", "$(id)", "-f", "%u%n%s", "two\nlines"};
  AnsweringServer("127.0.0.2");
  AddServers({"127.0.0.2;Here"});
  for (const std::string& name : names) {
    auto* server = new TServer("");
    server->Name = name;
    Prefs().Servers->Add(server);
  }
  Prefs().Server = "-f";
  MailThroughStandIn();
  OpenForTest();
  PingThroughStandIn();
  TBoxSeen choice;
  AnswerChoice(choice, "OK");  // both
  ui().btnTest->click();

  // A name that gave no address is not pinged (and a ping never looks a name up).
  EXPECT_TRUE(PingCalls().empty());
  // Shown as they stand, no format applied to a name, but a line break in a
  // name cannot pass for another line of the report.
  std::vector<std::string> shown;
  std::string listed;
  for (const std::string& name : names) {
    shown.push_back(PrintableText(name));
    listed += shown.back() + kNoName;
  }
  EXPECT_EQ(choice.text.toStdString(),
            "The following 5 servers could not be reached:\n\n" + listed + kAdvice + kQuestion);
  EXPECT_EQ(MailBody(), ReportBody(shown));
  // All deleted; the setting goes to the server that is left.
  EXPECT_EQ(Names(), std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(Prefs().Server, "127.0.0.2");
  // Nothing ran them: the only files are the mail stand-in's records.
  EXPECT_EQ(scratch_.Files(), QStringList({"argv", "stdin"}));
}

// With authenticated time on, the report also names the servers that give
// the time but not over NTS, with the reason.
TEST_F(ServerTest, WithNtsOnTheReportNamesTheServersWithoutIt) {
  if (!InPrivateNetwork()) return;
  AnsweringServer("127.0.0.2");
  AddServers({"127.0.0.2;Here"});
  auto* server = new TServer("");
  server->Name = "two\nlines";
  Prefs().Servers->Add(server);
  Prefs().Nts = true;
  OpenForTest();
  PingThroughStandIn();
  TBoxSeen choice;
  AnswerChoice(choice, "Cancel");
  ui().btnTest->click();
  EXPECT_EQ(choice.text.toStdString(),
            "The following server could not be reached:\n\ntwo?lines" + kNoName +
                "\nWithout authenticated time (NTS):\n\n127.0.0.2 \u2013 The server offers no "
                "authenticated time.\n" + kAdvice + kQuestion);
  EXPECT_EQ(Verdicts(), (std::vector<std::string>{"127.0.0.2 answered", "two\nlines silent"}));
}

}  // namespace

namespace {

// ---- Authenticated time ----

TEST_F(ServerTest, WithNtsOnTheTestListsWhichServersOfferIt) {
  if (Chronyd::Program().empty()) GTEST_SKIP() << "chronyd is not installed (Debian: chrony)";
  TNtsServer nts;
  std::string why;
  ASSERT_TRUE(nts.Start(why)) << why;
  TScopedEnv trust("SSL_CERT_FILE", nts.AuthorityFile());
  TRefusingPort plainOnly;  // nothing speaks the key exchange there
  const std::string withNts = nts.Target(),
                    without = "127.0.0.1:" + std::to_string(plainOnly.port());
  // Both names' hosts give the time at the time port; the ports named are the key exchanges'.
  AnsweringServer("127.0.0.1");
  AddServers({withNts + ";NTS", without + ";Plain"});
  Prefs().Nts = true;
  OpenForTest();
  PingThroughStandIn();
  FakeClock().Reset();  // certificates are checked against the clock: the machine's time

  TBoxSeen box;
  AnswerBox(box);
  ui().btnTest->click();

  EXPECT_EQ(box.icon, QMessageBox::Information);
  EXPECT_EQ(box.text.toStdString(), "All servers were tested successfully.\n\nWithout "
                                    "authenticated time (NTS):\n\n" + without +
                                        " \u2013 The server offers no authenticated time.\n");
  EXPECT_EQ(modal::Pending(), 0);
  EXPECT_TRUE(FakeClock().SetRequests.empty());
  EXPECT_EQ(Verdicts(), (std::vector<std::string>{withNts + " answered+nts", without + " answered"}));
  NtsSessions().Clear();
}

}  // namespace

// Servers whose time is off the majority of the answers are named with how
// far, whether or not others failed; they are never offered for deletion.
TEST(ServerTestReport, ServersOffTheMajorityAreNamedButNotDeleted) {
  const TLocale english;
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  std::vector<TServerCheck> checks(names.size());
  for (TServerCheck& c : checks) {
    c.Done = c.Answered = true;
    c.Sample.Delay = 0.02;
  }
  checks[3].Sample.Offset = 1200.0;
  const std::string off = "d \x96 disagrees with the others by +0:20:00\n";
  TServerTestReport report = BuildServerTestReport(english, names, checks, false);
  EXPECT_EQ(report.Kind, TServerTestReport::AllAnswered);
  EXPECT_NE(report.Text.find(off), std::string::npos) << report.Text;
  EXPECT_EQ(report.Text.find("a \x96"), std::string::npos) << report.Text;

  checks[0].Answered = false;  // gave no time (and answered no ping)
  report = BuildServerTestReport(english, names, checks, false);
  EXPECT_EQ(report.Kind, TServerTestReport::SomeFailed);
  EXPECT_NE(report.Text.find(off), std::string::npos) << report.Text;
  EXPECT_EQ(report.Failed, std::vector<std::string>{"a"});
}
