// Takes the screenshots of the Options dialog for docs/: both pages in
// English and German, under a real X server (scripts/options-screenshots.sh
// runs it under Xvfb with a window manager). The clock and the time server
// are the test fakes, so every run shows the same times.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "app/Main.h"
#include "dialogs/Options.h"
#include "net/Sntpsend.h"
#include "platform/DateTime.h"
#include "support/FakeClock.h"
#include "support/FakeSntpServer.h"
#include "ui_Options.h"

namespace {

bool Shoot(QWidget& window, const QString& file) {
  QTest::qWait(400);  // let the window manager frame and the widgets paint
  const QRect frame = window.frameGeometry();
  QPixmap shot =
      window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  const bool ok = shot.save(file, "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QTemporaryDir config, appDir;  // the autostart entry and the settings stay private
  setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
  setenv("TZ", "XST-2", 1);
  FakeClock().AllowSet = false;
  FakeClock().Fixed = DateTimeToSystemTime(EncodeDateTime(2003, 6, 26, 14, 11, 22, 400));
  SetSystemClock(&FakeClock());

  QApplication app(argc, argv);
  FakeSntpServer server;
  server.SetDefault(FakeSntpServer::Step::Answer(
      FakeSntpServer::AnswerAt(EncodeDateTime(2003, 6, 26, 14, 11, 20))));
  QDir(appDir.path()).mkpath(QStringLiteral("dat"));
  TfrmMain main(appDir.path().toStdString() + "/");
  main.Timer->SetEnabled(false);
  TServerList& servers = *main.Prefs->Servers;
  servers.Add(new TServer("ntp1.corvanta.example;Hamburg, Germany"));
  servers.Add(new TServer("time.corvanta.example;London, United Kingdom"));
  servers.Add(new TServer("127.0.0.1;This computer"));
  main.Prefs->Server = "127.0.0.1";

  bool ok = true;
  for (int language : {0, 1}) {
    main.Prefs->Language = language;
    main.Locale->SetLanguage(language);
    ApplyLanguageToMain(&main);
    TfrmOptions dialog(&main);
    frmOptions = &dialog;
    ApplyLanguageToOptions(&dialog);
    dialog.Sntp->TargetPort = server.PortText();
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) return 1;
    dialog.btnGetTimeClick();
    const QString suffix = language == 0 ? QStringLiteral("en") : QStringLiteral("de");
    ok = Shoot(dialog, out + QStringLiteral("/options-time-%1.png").arg(suffix)) && ok;

    dialog.ui->pctMain->setCurrentWidget(dialog.ui->shtServer);
    dialog.ui->cbxServer->setCurrentIndex(0);
    dialog.ui->lbLocation->setText(QString::fromStdString(servers.Get(0)->Location));
    dialog.ui->stbStatus->clearMessage();
    ok = Shoot(dialog, out + QStringLiteral("/options-server-%1.png").arg(suffix)) && ok;
    frmOptions = nullptr;
  }
  return ok ? 0 : 1;
}
