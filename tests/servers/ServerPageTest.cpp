// The server page: which entry the box shows, choosing a server, and the
// server-list download against real HTTP servers on loopback, and a list
// imported from a file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ServerFixture.h"
#include "app/TrayIcon.h"
#include "platform/Http.h"
#include "support/ModalWatch.h"

namespace {

// ---- Filling the box and choosing ----

TEST_F(ServerPage, OpeningSelectsTheExactMatchTheLastOfSeveralElseTheSettingAsOwnEntry) {
  // Two entries share the name a.example, Hamburg first and Aachen last, so the rows can show
  // which duplicate the box selects.
  const QStringList listed = {"a.example", "b.example", "a.example"};
  struct Row {
    const char* name;
    const char* server;
    QStringList items;
    int selected;
    const char* location;
  } rows[] = {
      {"names no entry: shown on top as own", "gone.example", QStringList{"gone.example"} + listed,
       0, "Own server"},
      {"one match", "b.example", listed, 1, "Berlin"},
      {"two of that name: the later", "a.example", listed, 2, "Aachen"},
      {"differs only in case: no match", "B.EXAMPLE", QStringList{"B.EXAMPLE"} + listed, 0,
       "Own server"},
      {"empty setting: the first", "", listed, 0, "Hamburg"},
  };
  // Each row rebuilds the main window and dialog, so entries and settings never carry from one row
  // into the next.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Close();
    main_.reset();
    AddServers({"a.example;Hamburg", "b.example;Berlin", "a.example;Aachen"});
    Prefs().Server = r.server;
    Open();
    EXPECT_EQ(Items(), r.items);
    EXPECT_EQ(ui().cbxServer->currentIndex(), r.selected);
    EXPECT_EQ(ui().lbLocation->text(), r.location);
    EXPECT_EQ(Prefs().Server, r.server) << "opening never changes the setting";
    Close();
  }
}

TEST_F(ServerPage, ChoosingAServerMakesItTheSettingByMouseOrKeyboard) {
  // The München location is stored as the single byte \xFC, and the label check below expects it
  // shown as ü.
  AddServers({"a.example;Hamburg", "b.example;M\xFCnchen", "c.example"});
  Prefs().Server = "a.example";
  TfrmOptions& d = Open();
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  ui().pctMain->setCurrentWidget(ui().shtServer);
  ui().cbxServer->setFocus();

  // Down, with focus in the closed box, moves the selection and makes the new entry the setting at
  // once, with no popup.
  QTest::keyClick(ui().cbxServer, Qt::Key_Down);
  EXPECT_EQ(Prefs().Server, "b.example");
  EXPECT_EQ(ui().lbLocation->text(), QString::fromUtf8("München"));
  QTest::keyClick(ui().cbxServer, Qt::Key_Down);
  EXPECT_EQ(Prefs().Server, "c.example");
  EXPECT_EQ(ui().lbLocation->text(), "???");
  // The popup's choice arrives as the same signal.
  ui().cbxServer->setCurrentIndex(0);
  // setCurrentIndex from code moves the box without touching the setting. Qt emits activated only
  // for a user's choice, so emitting it by hand stands in for a click in the popup.
  EXPECT_EQ(Prefs().Server, "c.example") << "only the user's choice changes the setting";
  emit ui().cbxServer->activated(0);
  EXPECT_EQ(Prefs().Server, "a.example");
  EXPECT_EQ(ui().lbLocation->text(), "Hamburg");
}

TEST_F(ServerPage, AnEmptyServerFileLeavesTheBoxEmptyAndTheSettingAsItWas) {
  WriteServerFile("");
  MakeMain();
  Prefs().Server = "";  // no setting either: nothing to show
  TfrmOptions& d = Open();
  EXPECT_EQ(ui().cbxServer->count(), 0);
  EXPECT_TRUE(ui().lbLocation->text().isEmpty() || ui().lbLocation->text() == "???");
  EXPECT_FALSE(ui().btnGetTime->isEnabled());
  EXPECT_FALSE(ui().btnAdjust->isEnabled());
  EXPECT_TRUE(ui().btnTest->isEnabled());
  // The handler is called directly, since the box has no item a user could pick.
  d.cbxServerSelect();  // nothing to select: no change, no crash
  EXPECT_EQ(Prefs().Server, "");
}

// ---- The download ----

class Download : public ServerPage {
 protected:
  // Every Download test starts python's http.server over the www data folder. A failed start ends
  // SetUp with its reason.
  void SetUp() override {
    ServerPage::SetUp();
    std::string why;
    ASSERT_TRUE(files_.StartFiles(why)) << why;
  }

  // Clicks "Refresh list" with the box answered; what the box showed.
  TBoxSeen Click(const std::string& url) {
    // The answer is queued before the click, since the box appears while the click is being
    // handled. Pending then shows whether the queued answer was used. seen.enabled shows that the
    // box took input although the dialog was disabled during the work.
    TBoxSeen seen;
    AnswerBox(seen);
    dialog_->ListUrl = url;
    ui().btnDownload->click();
    EXPECT_EQ(modal::Pending(), 0) << "no message box was shown";
    EXPECT_TRUE(seen.enabled) << "the box must take input while the dialog is busy";
    return seen;
  }

  TFixtureServer files_;
};

TEST_F(Download, AGoodListReplacesTheOneInMemoryAndReachesTheFileOnlyAtTheEnd) {
  // The old file carries "##" comment lines and one entry, whose location "Oldtown" becomes "Own
  // server" when it is written back.
  const std::string oldFile =
      "## my own notes\r\n" + EncodeServerLine(TServer("old.example;Oldtown")) + "\r\n##\r\n";
  WriteServerFile(oldFile);
  MakeMain();
  Prefs().Server = "old.example";
  // main_->Tray must exist for the Tip checks during and after the download.
  main_->AddTrayIcon();  // so the tray keeps the state it is given
  TfrmOptions& d = Open();
  ASSERT_EQ(Names(), std::vector<std::string>{"old.example"});

  // The long-operation frame, seen once it is painted and before the request.
  struct {
    bool enabled = true;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QString status, tip;
  } during;
  // A zero-delay single shot runs on the first event-loop turn after the click, while the work is
  // under way. It copies the dialog's state into `during`, which the checks after Click read.
  QTimer::singleShot(0, &d, [&] {
    during = {d.isEnabled(), d.cursor().shape(), Status(), main_->Tray->Tip()};
  });
  const TBoxSeen box = Click(files_.Url("/server.dat"));
  EXPECT_FALSE(during.enabled);
  EXPECT_EQ(during.cursor, Qt::WaitCursor);
  EXPECT_EQ(during.status, "Downloading server list update...");
  EXPECT_EQ(during.tip, "Tidewell\nUpdating server list...");

  // "##" lines and empty lines are skipped; CR, LF and CR LF all end a line.
  const std::vector<std::string> lines = {
      "bnRwMS5wb29sLmV4YW1wbGU7RXVyb3Bl",
      "bnRwLm11ZW5jaGVuLmV4YW1wbGU7TfxuY2hlbiwgR2VybWFueQ==", "dGltZS5leGFtcGxl",
      "bnRwMi5leGFtcGxlO0JlcmxpbiwgR2VybWFueQ=="};
  // The setting, gone from the list, stays on top as the user's own entry.
  ASSERT_EQ(Prefs().Servers->Count(), 5);
  // Five entries: the old setting as the own entry at index 0, then the four downloaded ones in
  // file order.
  EXPECT_EQ(Prefs().Servers->Get(0)->Name, "old.example");
  EXPECT_TRUE(Prefs().Servers->Get(0)->Own);
  for (int i = 0; i < 4; ++i) {
    // Each expected entry is parsed from its encoded line with DecodeServerLine and TServer, as
    // the program reads a list line. It is then compared by name and location.
    const TServer expected(DecodeServerLine(lines[i]));
    EXPECT_EQ(Prefs().Servers->Get(i + 1)->Name, expected.Name) << i;
    EXPECT_EQ(Prefs().Servers->Get(i + 1)->Location, expected.Location) << i;
    EXPECT_FALSE(Prefs().Servers->Get(i + 1)->Own) << i;
  }
  EXPECT_EQ(Prefs().Servers->Get(1)->Name, "ntp1.pool.example");
  EXPECT_EQ(Prefs().Servers->Get(2)->Location, "M\xFCnchen, Germany");
  EXPECT_EQ(Prefs().Servers->Get(3)->Name, "time.example");
  EXPECT_EQ(Prefs().Servers->Get(3)->Location, "???");
  EXPECT_EQ(Prefs().Servers->Get(4)->Name, "ntp2.example");

  EXPECT_EQ(box.icon, QMessageBox::Information);
  // The count in the message is four: the own entry is not among the servers found.
  EXPECT_EQ(box.text, "Server list successfully downloaded.\n4 servers were found.");
  EXPECT_EQ(Status(), "Finished.");
  EXPECT_EQ(ui().cbxServer->count(), 5);
  EXPECT_EQ(ui().cbxServer->currentIndex(), 0);
  EXPECT_EQ(ui().lbLocation->text(), "Own server");
  EXPECT_EQ(Prefs().Server, "old.example") << "a download never changes the setting";
  EXPECT_TRUE(d.isEnabled());
  EXPECT_EQ(d.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(main_->Tray->Tip(), "Tidewell");

  // Not on disk while the dialog is open...
  EXPECT_EQ(ReadWholeFile(AppDir() + "dat/server.dat"), oldFile);
  // ...and there once it closes, below the old comment lines.
  Close();
  // On close the old "##" lines stay at the top. The own entry is written twice, once behind a
  // "##own " marker and once as a plain line with the location "Own server". The four downloaded
  // lines follow, and "old.example;Oldtown" is gone.
  const std::string own = EncodeServerLine(TServer("old.example;Own server"));
  std::string expected = "## my own notes\r\n##\r\n##own " + own + "\r\n" + own + "\r\n";
  for (const std::string& line : lines) {
    expected += EncodeServerLine(TServer(DecodeServerLine(line))) + "\r\n";
  }
  EXPECT_EQ(ReadWholeFile(AppDir() + "dat/server.dat"), expected);
  // Destroying the main window leaves the same bytes, and config.dat still holds the unchanged
  // setting.
  main_.reset();
  EXPECT_EQ(ReadWholeFile(AppDir() + "dat/server.dat"), expected);
  EXPECT_NE(ReadWholeFile(AppDir() + "dat/config.dat").find("Server=old.example"),
            std::string::npos);
}

TEST_F(Download, TwoEntriesNamedAsTheSettingSelectTheLaterOne) {
  // twins.dat names three servers, two of them ntp.example, and replaces both old entries. The
  // later ntp.example, located "Second", is selected because the setting names it.
  AddServers({"x.example;Before", "ntp.example;Before"});
  Prefs().Server = "ntp.example";
  Open();
  EXPECT_EQ(Click(files_.Url("/twins.dat")).text,
            "Server list successfully downloaded.\n3 servers were found.");
  EXPECT_EQ(Items(), QStringList({"ntp.example", "other.example", "ntp.example"}));
  EXPECT_EQ(ui().cbxServer->currentIndex(), 2);
  EXPECT_EQ(ui().lbLocation->text(), "Second");
}

// The user's own server that the downloaded list names as well shows once, as
// the list's entry, and stays the selected server.
TEST_F(Download, AnOwnServerTheListNamesShowsOnceAsTheListsEntryStillSelected) {
  AddServers({"x.example;Before"});
  // An own entry for other.example, flagged Own, is inserted at index 0. After the download the
  // list's entry of that name takes its place, so the box shows three items with index 1 selected
  // and the list's location "Elsewhere".
  auto* own = new TServer("other.example;Own server");
  own->Own = true;
  Prefs().Servers->Insert(0, own);
  Prefs().Server = "other.example";
  Open();
  Click(files_.Url("/twins.dat"));
  EXPECT_EQ(Items(), QStringList({"ntp.example", "other.example", "ntp.example"}));
  EXPECT_EQ(ui().cbxServer->currentIndex(), 1);
  EXPECT_EQ(ui().lbLocation->text(), "Elsewhere");
  EXPECT_EQ(Prefs().Server, "other.example");
}

TEST_F(Download, AnAnswerThatIsNoServerListLeavesListBoxAndSelection) {
  const std::string stays = "\nYour server list stays as it was.";
  const std::string noList =
      "The downloaded file is not a server list (it may be the log-in page of a network) and was "
      "not taken." +
      stays;
  const std::string noServers =
      "The downloaded server list names no server and was not taken." + stays;
  struct Row {
    const char* file;
    std::string text;
  } rows[] = {
      {"/portal.html", noList},      // a captive portal's page
      {"/badline.dat", noList},      // one good entry, one line that is not base64
      {"/breaks.dat", noList},       // a name with a line break in it
      {"/empty.dat", noServers},     // an empty 200
      {"/comments.dat", noServers},  // only comment lines
  };
  // A two-entry list with b.example chosen. The dialog stays open across all rows, and every bad
  // answer must leave this list, the box and the selection exactly as they were.
  const std::string oldFile = "## mine\r\n" + EncodeServerLine(TServer("a.example;Hamburg")) +
                              "\r\n" + EncodeServerLine(TServer("b.example;Berlin")) + "\r\n";
  WriteServerFile(oldFile);
  MakeMain();
  Prefs().Server = "b.example";
  TfrmOptions& d = Open();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const TBoxSeen box = Click(files_.Url(r.file));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.text.toStdString(), r.text);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(Items(), QStringList({"a.example", "b.example"}));
    EXPECT_EQ(ui().cbxServer->currentIndex(), 1);
    EXPECT_EQ(ui().lbLocation->text(), "Berlin");
    EXPECT_EQ(Prefs().Server, "b.example");
    EXPECT_TRUE(ui().btnGetTime->isEnabled());
    EXPECT_TRUE(d.isEnabled());
  }
  // German too.
  main_->Locale->SetLanguage(1);
  // SetLanguage(1) switches the next message into German without reopening the dialog.
  EXPECT_EQ(Click(files_.Url("/portal.html")).text,
            QString::fromUtf8("Die heruntergeladene Datei ist keine Serverliste (vielleicht die "
                              "Anmeldeseite eines Netzes) und wurde nicht übernommen.\nIhre "
                              "Serverliste bleibt unverändert."));
  // The file too: neither closing the dialog nor the end of the program writes another list.
  Close();
  EXPECT_EQ(ReadWholeFile(AppDir() + "dat/server.dat"), oldFile);
  main_.reset();
  EXPECT_EQ(ReadWholeFile(AppDir() + "dat/server.dat"), oldFile);
}

TEST_F(ServerPage, NamesWithControlCharactersAreShownWithoutThem) {
  // Such names cannot come from a download; one already in the list is shown cleaned.
  AddServers({"forged\r\n7 servers;Here\tand there", "b.example;Berlin"});
  Prefs().Server = "forged\r\n7 servers";
  Open();
  EXPECT_EQ(Items(), QStringList({"forged??7 servers", "b.example"}));
  EXPECT_EQ(ui().lbLocation->text(), "Here?and there");
  EXPECT_EQ(Names()[0], "forged\r\n7 servers") << "the list keeps the name as stored";
}

// A port on 127.0.0.1 that takes connections (the kernel completes them) and
// never answers.
class TSilentPort {
 public:
  // A zeroed address with port 0 lets the kernel pick a free port, which getsockname reads back.
  // port_ stays 0 if any step fails, and the tests assert against that. Listening with a backlog
  // of 8 and never accepting leaves connections completed but silent.
  TSilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        listen(fd_, 8) == 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~TSilentPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Run in a private network, where a name does not resolve and nothing leaves the machine.
TEST_F(Download, FailuresChangeNothingAndSayWhy) {
  // In the parent, InPrivateNetwork has already run this test in the child and returns false. The
  // body therefore runs only inside the namespace.
  if (!InPrivateNetwork()) return;
  TFixtureServer scripted;
  std::string why;
  ASSERT_TRUE(scripted.StartScripted(why)) << why;
  TRefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  TSilentPort silent;
  ASSERT_NE(silent.port(), 0);
  const std::string stays = "\nYour server list stays as it was.";
  const std::string notDownloaded = "The server list could not be downloaded: ";
  const std::string tooLarge =
      "The downloaded server list is larger than 1 MiB and was not taken." + stays;
  const std::string noAnswer = notDownloaded + "the server sent no valid answer." + stays;
  // HTTP errors get their own text, without the "stays as it was" sentence.
  auto httpError = [](int code) {
    return "An error occurred while downloading server list, HTTP-Error " + std::to_string(code) +
           "\nPlease go to Corvanta website and download manually.";
  };
  struct Row {
    const char* name;
    std::string url;
    std::string text;
    // Every row waits with a timeout of 300, except the never-answering port, whose 1 lets its
    // wait end quickly. Each row's value is set just before its click.
    long timeout = 300;
  } rows[] = {
      {"not found", files_.Url("/no-such-list.dat"), httpError(404)},
      {"a redirect is not followed", scripted.Url("/redirect"), httpError(302)},
      {"nothing listens", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/server.dat",
       notDownloaded + "the server refused the connection." + stays},
      {"accepted, never answered", "http://127.0.0.1:" + std::to_string(silent.port()) + "/",
       notDownloaded + "the server did not answer in time." + stays, 1},
      {"name not found", "http://tidewell-no-such-host.invalid/server.dat",
       notDownloaded + "the server's name was not found (is this computer online?)." + stays},
      {"no status line", scripted.Url("/nostatus"), noAnswer},
      {"closed without a byte", scripted.Url("/nothing"), noAnswer},
      {"cut off after a 200", scripted.Url("/cut"),
       "The download of the server list broke off before its end and was not taken." + stays},
      {"over the bound", scripted.Url("/over"), tooLarge},
      {"announced over the bound", scripted.Url("/over-length"), tooLarge},
      {"not http", "file://" + ServersData("www/server.dat"),
       "The server list could not be downloaded. Your server list stays as it was.\n\n"
       "only http:// and https:// URLs with a host are taken"},
  };
  AddServers({"a.example;Hamburg", "b.example;Berlin"});
  Prefs().Server = "b.example";
  main_->AddTrayIcon();
  TfrmOptions& d = Open();
  // A status set beforehand shows that each failure replaces it with "The server list was not
  // taken."
  d.ShowStatus("before");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    d.ListTimeout = r.timeout;
    const TBoxSeen box = Click(r.url);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.text.toStdString(), r.text);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(Items(), QStringList({"a.example", "b.example"}));
    EXPECT_EQ(ui().cbxServer->currentIndex(), 1);
    EXPECT_EQ(ui().lbLocation->text(), "Berlin");
    EXPECT_EQ(Prefs().Server, "b.example");
    EXPECT_EQ(Status(), "The server list was not taken.") << "no longer loading";
    EXPECT_TRUE(d.isEnabled());
    EXPECT_EQ(d.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(main_->Tray->Tip(), "Tidewell");
  }
  // One refused connection again, now in German, checks that both the box text and the status line
  // follow the language.
  main_->Locale->SetLanguage(1);
  d.ListTimeout = 300;
  const TBoxSeen box = Click("http://127.0.0.1:" + std::to_string(refusing.port()) + "/server.dat");
  EXPECT_EQ(box.text, QString::fromUtf8("Die Serverliste konnte nicht heruntergeladen werden: Der "
                                        "Server hat die Verbindung abgelehnt.\nIhre Serverliste "
                                        "bleibt unverändert."));
  EXPECT_EQ(Status(), QString::fromUtf8("Die Serverliste wurde nicht übernommen."));
}

// ---- Import list... ----

TEST_F(ServerPage, ImportTakesAListFileAsADownloadIsTakenAndABadOneChangesNothing) {
  QTemporaryDir files;
  const QString large = files.filePath("large.dat");
  {
    QFile f(large);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte more than THTTPSend::MaxBody, so the import must refuse it as too large.
    f.write(QByteArray(static_cast<int>(THTTPSend::MaxBody) + 1, 'A'));
  }
  // A path in the temporary folder that is never created, for the unreadable row. Its message ends
  // with the path itself.
  const QString missing = files.filePath("no-such.dat");
  const std::string stays = "\nYour server list stays as it was.";
  struct Row {
    const char* name;
    QString path;
    std::string text;
  } rows[] = {
      {"a web page", QString::fromStdString(ServersData("www/portal.html")),
       "The file is not a server list and was not taken." + stays},
      {"no server in it", QString::fromStdString(ServersData("www/comments.dat")),
       "The file names no server and was not taken." + stays},
      {"cannot be read", missing,
       "The file could not be read and was not taken. Your server list stays as it was.\n\n" +
           missing.toStdString()},
      {"too large", large, "The file is larger than 1 MiB and was not taken." + stays},
  };
  AddServers({"a.example;Hamburg", "b.example;Berlin"});
  Prefs().Server = "b.example";
  TfrmOptions& d = Open();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // PickListFile is replaced by a lambda returning the row's path, so no file dialog opens.
    d.PickListFile = [&r] { return r.path; };
    TBoxSeen box;
    AnswerBox(box);
    ui().btnImport->click();
    EXPECT_EQ(modal::Pending(), 0);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.text.toStdString(), r.text);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(ui().cbxServer->currentIndex(), 1);
    EXPECT_EQ(Status(), "The server list was not taken.");
  }

  // No file chosen: nothing happens.
  d.PickListFile = [] { return QString(); };
  // A picker returning an empty QString means no file was chosen. No box is queued, so none may
  // appear.
  ui().btnImport->click();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.example", "b.example"}));

  // The real file dialog, in the current language, and a good list through it.
  d.PickListFile = nullptr;
  // With PickListFile null, the real QFileDialog opens. ApplyLanguageToOptions is called again so
  // the dialog's texts follow the switch to German.
  main_->Locale->SetLanguage(1);
  ApplyLanguageToOptions(&d);
  EXPECT_EQ(ui().btnImport->text(), "Liste &importieren...");
  QString title;
  // The callback takes the modal widget as a QFileDialog, notes its title, and then enters the
  // path.
  modal::Expect([&title](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
    title = dialog->windowTitle();
    // Typed in and confirmed with Enter, as a user may.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(ServersData("www/server.dat")));
    QTest::keyClick(name, Qt::Key_Return);
  });
  // A second answer is queued for the success box that follows the file dialog.
  TBoxSeen done;
  AnswerBox(done);
  ui().btnImport->click();
  EXPECT_EQ(modal::Pending(), 0);
  EXPECT_EQ(title, "Serverliste importieren");
  EXPECT_EQ(done.icon, QMessageBox::Information);
  EXPECT_EQ(done.text, "Serverliste importiert.\n4 Server wurden gefunden.");
  // a.example is dropped. b.example, the setting, is absent from the imported file, so it stays on
  // top; the other four follow in file order.
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"b.example", "ntp1.pool.example", "ntp.muenchen.example",
                                      "time.example", "ntp2.example"}))
      << "the setting stays on top as an own entry";
  EXPECT_EQ(Prefs().Server, "b.example");
}

TEST_F(Download, OnAMeteredConnectionTheDownloadAsksFirst) {
  AddServers({"a.example;Hamburg"});
  // ConnectionMetered is replaced to report a metered connection, so the click first shows the
  // question.
  main_->ConnectionMetered = [] { return true; };
  Open();
  dialog_->ListUrl = files_.Url("/server.dat");
  TBoxSeen asked;
  // Answering No ends the download before it starts, so the list keeps its one entry.
  AnswerBox(asked, QMessageBox::No);
  ui().btnDownload->click();  // a download would show a second box nobody answers
  EXPECT_EQ(modal::Pending(), 0);
  EXPECT_EQ(asked.icon, QMessageBox::Question);
  EXPECT_EQ(asked.text, "This connection is metered. Download the server list anyway?");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.example"});

  // The Yes answer is queued first, then Click queues one for the result box.
  AnswerBox(asked, QMessageBox::Yes);
  const TBoxSeen box = Click(files_.Url("/server.dat"));
  EXPECT_EQ(box.text, "Server list successfully downloaded.\n4 servers were found.");

  // The question follows the language switch too.
  main_->Locale->SetLanguage(1);
  AnswerBox(asked, QMessageBox::No);
  ui().btnDownload->click();
  EXPECT_EQ(asked.text, QString::fromUtf8("Diese Verbindung ist getaktet. Die Serverliste "
                                          "trotzdem herunterladen?"));
}

TEST_F(Download, TheSizeMessageSpeaksGermanToo) {
  TFixtureServer scripted;
  std::string why;
  ASSERT_TRUE(scripted.StartScripted(why)) << why;
  AddServers({"a.example;Hamburg"});
  main_->Locale->SetLanguage(1);
  Open();
  // The scripted /over answer exceeds the size bound. The message and the status come in German,
  // and the list is unchanged.
  const TBoxSeen box = Click(scripted.Url("/over"));
  EXPECT_EQ(box.text, QString::fromUtf8("Die heruntergeladene Serverliste ist größer als 1 MiB und "
                                        "wurde nicht übernommen.\nIhre Serverliste bleibt "
                                        "unverändert."));
  EXPECT_EQ(Status(), QString::fromUtf8("Die Serverliste wurde nicht übernommen."));
  EXPECT_EQ(Names(), std::vector<std::string>{"a.example"});
}

}  // namespace
