// Takes the screenshots of the Options dialog for docs/: every page in
// English and German, and two long results shown whole (a refused "Adjust
// clock", a hand-edited Server that is no name), under a real X server
// (scripts/options-screenshots.sh runs it under Xvfb with a window manager).
// The clock and the time server are the test fakes, so every run shows the
// same times.
#include <QApplication>
#include <QFile>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>

#include "app/Main.h"
#include "dialogs/Options.h"
#include "net/Sntpsend.h"
#include "platform/DateTime.h"
#include "support/FakeClock.h"
#include "support/FakeSntpServer.h"
#include "support/Shots.h"
#include "ui_Options.h"

int main(int argc, char** argv) {
  if (argc != 2) return shots::Usage(argv[0]);
  const QString out = QString::fromLocal8Bit(argv[1]);
  shots::TPrivateProgram program;
  setenv("TZ", "XST-2", 1);
  FakeClock().Fixed = DateTimeToSystemTime(EncodeDateTime(2003, 6, 26, 14, 11, 22, 400));

  QApplication app(argc, argv);
  FakeSntpServer server;
  server.SetDefault(FakeSntpServer::Step::Answer(
      FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 11, 20))));
  const auto main = program.MakeMain();
  TServerList& servers = *main->Prefs->Servers;
  servers.Add(new TServer("ntp1.corvanta.example;Hamburg, Germany"));
  servers.Add(new TServer("time.corvanta.example;London, United Kingdom"));
  servers.Add(new TServer("127.0.0.1;This computer"));
  main->Prefs->Server = "127.0.0.1";
  // The History page: two weeks of a clock that gains about 1.8 s a day.
  const QString log = QString::fromStdString(main->DataDir + "sync.log");

  bool ok = true;
  for (int language : {0, 1}) {
    // Afresh for each language: the refused "Adjust clock" below logs its failure.
    QFile::remove(log);
    if (!QFile::copy(QStringLiteral(TW_TEST_DATA "/options/sync.log"), log)) return 1;
    auto dialog = shots::OpenOptions(*main, language);
    dialog->Ask.Port = server.PortText();
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get())) return 1;
    dialog->btnGetTimeClick();
    const QString suffix = shots::Suffix(language);
    ok = shots::Shoot(*dialog, out + QStringLiteral("/options-time-%1.png").arg(suffix)) && ok;

    dialog->ui->pctMain->setCurrentWidget(dialog->ui->shtServer);
    dialog->ui->cbxServer->setCurrentIndex(0);
    dialog->ui->lbLocation->setText(QString::fromStdString(servers.Get(0)->Location));
    dialog->ui->stbStatus->clearMessage();
    ok = shots::Shoot(*dialog, out + QStringLiteral("/options-server-%1.png").arg(suffix)) && ok;

    dialog->ui->pctMain->setCurrentWidget(dialog->ui->shtHistory);
    dialog->ui->stbStatus->clearMessage();
    ok = shots::Shoot(*dialog, out + QStringLiteral("/options-history-%1.png").arg(suffix)) && ok;

    // A long result: "Adjust clock" without the right to set the clock (the
    // fake clock refuses), with the one command that grants it, whole.
    dialog->ui->pctMain->setCurrentWidget(dialog->ui->shtTime);
    dialog->ui->cbxServer->setCurrentIndex(2);  // 127.0.0.1, the fake server
    dialog->btnAdjustClick();
    ok = shots::Shoot(*dialog, out + QStringLiteral("/options-time-refused-%1.png").arg(suffix)) && ok;
    shots::CloseOptions(dialog);

    // A hand-edited Server that is no server name (a whole list line pasted
    // into config.dat): shown as it is, with why nothing asks it.
    main->Prefs->Server = "ntp1.corvanta.example;Hamburg, Germany";
    dialog = shots::OpenOptions(*main, language);
    dialog->ui->pctMain->setCurrentWidget(dialog->ui->shtServer);
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get())) return 1;
    ok = shots::Shoot(*dialog, out + QStringLiteral("/options-server-setting-%1.png").arg(suffix)) &&
         ok;
    shots::CloseOptions(dialog);
    main->Prefs->Server = "127.0.0.1";
  }
  return ok ? 0 : 1;
}
