// Takes the screenshots of the server page's message boxes for docs/: a list
// downloaded from a loopback HTTP server, and the report question after a
// server test, in English and German, under a real X server
// (scripts/server-screenshots.sh runs it under Xvfb with a window manager).
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/Main.h"
#include "controls/Text.h"
#include "dialogs/Options.h"
#include "handoffs/Helpers.h"
#include "support/FakeClock.h"
#include "ui_Options.h"

namespace {

// Once a modal box is up and painted: a shot of the dialog with the box over
// it, then `close` ends the box.
void ShootBox(QWidget& dialog, const QString& file, bool& ok,
              std::function<void(QMessageBox*)> close) {
  auto* poll = new QTimer(&dialog);
  QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, file, &ok, close, poll] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    QTest::qWait(400);  // let the window manager frame and the widgets paint
    const QRect area = dialog.frameGeometry().united(box->frameGeometry());
    const QPixmap shot =
        dialog.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool saved = shot.save(file, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    ok = ok && saved;
    close(box);
  });
  poll->start(50);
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
  FakeClock().AllowSet = false;
  SetSystemClock(&FakeClock());

  QApplication app(argc, argv);
  TServerProcess http;
  std::string why;
  if (!http.Start({TW_PYTHON3, "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                   std::string(TW_TEST_DATA) + "/servers/www", "0"},
                  why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  QDir(appDir.path()).mkpath(QStringLiteral("dat"));
  TfrmMain main(appDir.path().toStdString() + "/");
  main.Timer->SetEnabled(false);
  main.Prefs->Server = "ntp1.corvanta.example";

  bool ok = true;
  for (int language : {0, 1}) {
    main.Prefs->Language = language;
    main.Locale->SetLanguage(language);
    ApplyLanguageToMain(&main);
    TfrmOptions dialog(&main);
    frmOptions = &dialog;
    ApplyLanguageToOptions(&dialog);
    dialog.ui->pctMain->setCurrentWidget(dialog.ui->shtServer);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) return 1;
    const QString suffix = language == 0 ? QStringLiteral("en") : QStringLiteral("de");

    dialog.ListUrl = "http://127.0.0.1:" + std::to_string(http.port()) + "/corvanta.dat";
    ShootBox(dialog, out + QStringLiteral("/options-server-download-%1.png").arg(suffix), ok,
             [](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    dialog.btnDownloadClick();

    // The question as the server test asks it when one server failed.
    const TLocale& texts = *main.Locale;
    const std::string report = std::string(texts.GetText(74)) + "tick.corvanta.example\n" +
                               texts.GetText(76) + texts.GetText(77);
    ShootBox(dialog, out + QStringLiteral("/options-server-report-%1.png").arg(suffix), ok,
             [](QMessageBox* box) { box->findChild<QPushButton*>("Cancel")->click(); });
    dialog.AskReportAction(report);
    frmOptions = nullptr;
  }
  return ok ? 0 : 1;
}
