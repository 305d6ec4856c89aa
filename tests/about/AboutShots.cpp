// Takes the screenshots of the About dialog for docs/, in English and German,
// under a real X server (scripts/about-screenshots.sh runs it under Xvfb with
// a window manager).
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "dialogs/Info.h"
#include "locale/Locale.h"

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
  QApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  bool ok = true;
  for (int language : {0, 1}) {
    TLocale locale;
    locale.SetLanguage(language);
    TfrmInfo dialog;
    ApplyLanguageToInfo(&dialog, locale);
    dialog.Timer->SetEnabled(false);  // the shot shows the application icon
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) return 1;
    const QString suffix = language == 0 ? QStringLiteral("en") : QStringLiteral("de");
    ok = Shoot(dialog, out + QStringLiteral("/about-%1.png").arg(suffix)) && ok;
  }
  return ok ? 0 : 1;
}
