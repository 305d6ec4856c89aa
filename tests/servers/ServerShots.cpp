// Takes the screenshots of the server page's message boxes for docs/: a list
// downloaded from a loopback HTTP server, and the report question after a
// server test, in English and German, under a real X server
// (scripts/server-screenshots.sh runs it under Xvfb with a window manager).
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/Main.h"
#include "dialogs/Options.h"
#include "support/Helpers.h"
#include "support/Shots.h"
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
    shots::Settle();
    const QRect area = dialog.frameGeometry().united(box->frameGeometry());
    ok = shots::Save(dialog, area, file) && ok;
    close(box);
  });
  poll->start(50);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return shots::Usage(argv[0]);
  const QString out = QString::fromLocal8Bit(argv[1]);
  shots::TPrivateProgram program;

  QApplication app(argc, argv);
  TServerProcess http;
  std::string why;
  if (!http.Start({TW_PYTHON3, "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                   std::string(TW_TEST_DATA) + "/servers/www", "0"},
                  why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  const auto main = program.MakeMain();
  main->Prefs->Server = "ntp1.corvanta.example";

  bool ok = true;
  for (int language : {0, 1}) {
    auto dialog = shots::OpenOptions(*main, language);
    dialog->ui->pctMain->setCurrentWidget(dialog->ui->shtServer);
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get())) return 1;
    const QString suffix = shots::Suffix(language);

    dialog->ListUrl = "http://127.0.0.1:" + std::to_string(http.port()) + "/corvanta.dat";
    ShootBox(*dialog, out + QStringLiteral("/options-server-download-%1.png").arg(suffix), ok,
             [](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    dialog->btnDownloadClick();

    // The question as the server test asks it when one server failed.
    const TLocale& texts = *main->Locale;
    const std::string report = std::string(texts.GetText(74)) + "tick.corvanta.example\n" +
                               texts.GetText(76) + texts.GetText(77);
    ShootBox(*dialog, out + QStringLiteral("/options-server-report-%1.png").arg(suffix), ok,
             [](QMessageBox* box) { box->findChild<QPushButton*>("Cancel")->click(); });
    dialog->AskReportAction(report);
    shots::CloseOptions(dialog);
  }
  return ok ? 0 : 1;
}
