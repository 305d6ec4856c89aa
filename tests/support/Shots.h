// Shared pieces of the screenshot programs for docs/: the usage line, the
// language suffix of a file name, grabbing a window from the screen into a
// PNG, and the main window over a private program folder with the Options
// dialog opened in one language.
#pragma once

#include <QApplication>
#include <QDir>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/Main.h"
#include "dialogs/Options.h"
#include "platform/TimeDate.h"
#include "support/FakeClock.h"

namespace shots {

// Prints the usage line (the program takes the output folder) and returns the
// exit status for a wrong command line.
inline int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", program);
  return 2;
}

// "en" for language 0, "de" for language 1.
inline QString Suffix(int language) {
  return language == 0 ? QStringLiteral("en") : QStringLiteral("de");
}

// Lets the window manager frame the windows and the widgets paint.
inline void Settle() { QTest::qWait(400); }

// Saves that area of the window's screen as a PNG and says so on stdout.
// False when the file could not be written.
inline bool Save(QWidget& window, const QRect& area, const QString& file) {
  const QPixmap shot =
      window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  const bool ok = shot.save(file, "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
  return ok;
}

// The window with its frame, once settled.
inline bool Shoot(QWidget& window, const QString& file) {
  Settle();
  return Save(window, window.frameGeometry(), file);
}

// A run that leaves the user's settings and clock alone: the autostart entry
// goes to a temporary config folder, the program's files to a temporary
// program folder, and the clock is the test fake that refuses to be set. The
// machine's own time service stays out of the pictures: no system bus, no
// daemons looked for. Make it before the QApplication, as it sets the environment.
class TPrivateProgram {
 public:
  TPrivateProgram() {
    setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", TW_NO_SYSTEM_BUS, 1);
    SetTimeDaemonProcDir("/nonexistent/tidewell-tests/proc");
    FakeClock().AllowSet = false;
    SetSystemClock(&FakeClock());
  }

  // The main window over the program folder, its timer stopped so no
  // start-up query or tray runs.
  std::unique_ptr<TfrmMain> MakeMain() {
    QDir(appDir_.path()).mkpath(QStringLiteral("dat"));
    auto main = std::make_unique<TfrmMain>(appDir_.path().toStdString() + "/");
    main->Timer->SetEnabled(false);
    return main;
  }

 private:
  QTemporaryDir config_, appDir_;
};

// Switches the program to the language and opens the Options dialog in it as
// the tray does (frmOptions points to it until CloseOptions).
inline std::unique_ptr<TfrmOptions> OpenOptions(TfrmMain& main, int language) {
  main.Prefs->Language = language;
  main.Locale->SetLanguage(language);
  ApplyLanguageToMain(&main);
  auto dialog = std::make_unique<TfrmOptions>(&main);
  frmOptions = dialog.get();
  ApplyLanguageToOptions(dialog.get());
  return dialog;
}

inline void CloseOptions(std::unique_ptr<TfrmOptions>& dialog) {
  frmOptions = nullptr;
  dialog.reset();
}

}  // namespace shots
