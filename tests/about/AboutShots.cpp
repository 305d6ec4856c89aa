// Takes the screenshots of the About dialog for docs/, in English and German,
// under a real X server (scripts/about-screenshots.sh runs it under Xvfb with
// a window manager).
#include <QApplication>
#include <QTest>

#include "dialogs/Info.h"
#include "locale/Locale.h"
#include "support/Shots.h"

int main(int argc, char** argv) {
  if (argc != 2) return shots::Usage(argv[0]);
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
    const QString file = out + QStringLiteral("/about-%1.png").arg(shots::Suffix(language));
    ok = shots::Shoot(dialog, file) && ok;
  }
  return ok ? 0 : 1;
}
