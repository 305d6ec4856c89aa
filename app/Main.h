// The main window: the splash panel that hides behind the tray icon, the tray
// menu, the synchronization timer, and the owner of the settings (TPrefs) and
// the language table (TLocale) that the dialogs reach through frmMain.
#pragma once

#include <QIcon>
#include <QWidget>
#include <memory>
#include <string>

#include "locale/Locale.h"
#include "platform/Timer.h"
#include "store/Prefs.h"

class QMenu;
class QAction;
class TfrmOptions;
class TfrmInfo;
namespace Ui {
class frmMain;
}

class TfrmMain : public QWidget {
  Q_OBJECT
 public:
  // appDir: the program folder with a trailing '/' (the executable's folder in the program).
  explicit TfrmMain(const std::string& appDir, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Busy or normal tray icon; tooltip "Tidewell", plus a line feed and Text
  // (Windows-1252) when Text is not empty, cut to 127 characters.
  bool UpdateTrayIcon(bool Busy, const std::string& Text);

  std::unique_ptr<TPrefs> Prefs;
  std::unique_ptr<TLocale> Locale;
  std::string AppDir;
  TTimer* Timer = nullptr;
  QIcon AppIcon;
  QIcon BusyIcon;
  QMenu* popTray = nullptr;
  QAction* pitOptions = nullptr;
  QAction* pitAbout = nullptr;
  QAction* pitExit = nullptr;
  std::unique_ptr<Ui::frmMain> ui;

  // Handlers, public so that tests can drive them.
  void FormActivate();
  void TimerTimer();
  void TrayMessage(int message);  // 515 double click, 517 right button up
  void pitOptionsClick();
  void pitAboutClick();
  void pitExitClick();
  bool AddTrayIcon();
  bool RemoveTrayIcon();

  bool FirstTick = true;
};

extern TfrmMain* frmMain;
extern TfrmOptions* frmOptions;
extern TfrmInfo* frmInfo;

void ApplyLanguageToMain(TfrmMain* form);
