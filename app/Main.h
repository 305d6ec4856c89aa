// The main window: the splash panel that hides behind the tray icon, the tray
// menu, the synchronization timer, and the owner of the settings (TPrefs) and
// the language table (TLocale) that the dialogs reach through frmMain.
#pragma once

#include <QIcon>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "locale/Locale.h"
#include "platform/Timer.h"
#include "store/Prefs.h"

class QMenu;
class QAction;
class QDialog;
class TfrmOptions;
class TfrmInfo;
class TTrayIcon;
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
  // False when there is no icon to change.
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
  TTrayIcon* Tray = nullptr;  // the notification-area icon (tests read its state)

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

  // Shows the splash centred on the screen; the start-up synchronization runs
  // once it has been painted.
  void ShowSplash();
  // Ends the program as Exit does: open dialogs are closed first as if by
  // their close box, then the event loop ends (the destructor saves). Used by
  // Exit, SIGTERM/SIGINT/SIGHUP and the session manager's quit request.
  void RequestQuit();
  bool QuitRequested() const { return quitRequested_; }
  // exec() of a dialog owned by this window, window-modal so that the tray
  // icon keeps receiving clicks while it is open. Its result.
  int ExecModal(QDialog& dialog);
  // Whether the start-up synchronization has had its turn.
  bool StartupSyncDone() const { return startupSyncDone_; }
  // The port every synchronization asks (the SNTP port; tests point it at a
  // loopback server).
  std::string SntpPort = "ntp";
  // How long every synchronization waits for an answer (ms).
  int SntpTimeout = 5000;

  // The folder the settings files are in (no trailing '/').
  std::string SettingsFolder() const;
  // Shows a notice that does not wait for its answer (object name "notice"):
  // the added text in the current language with detail (a path, an address,
  // local 8-bit) after it.
  void ShowNotice(TAddedText text, const std::string& detail);
  // Writes both files now; the first failure of a run is told in a notice
  // (not when the start already told that the settings folder is missing).
  bool SaveSettings();
  // Another start of the program asked for Options: they open once the splash
  // has gone (or come to the front when already open).
  void OptionsRequested();
  // Brings the open Options dialog to the front, restored when minimised.
  void RaiseOptions();
  // How long after the splash a missing notification area is told (ms), and
  // how it is found out (tests replace it).
  int NoTrayNoticeMs = 10000;
  std::function<bool()> NotificationAreaPresent;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // One synchronization with clock setting against Prefs->Server.
  void SyncClock();
  // Shows the Options / About dialog modally; the globals point to it while it is open.
  void ShowOptionsDialog();
  void ShowInfoDialog();
  // Creates Dialog with this window as owner, points global at it, puts the
  // language texts on it, runs it modally, destroys it and clears global.
  template <class Dialog>
  void RunDialog(Dialog*& global, void (*applyLanguage)(Dialog*));
  void CloseModalDialogs();

  void CheckNotificationArea();

  bool startupSyncDone_ = false;
  bool quitRequested_ = false;
  bool saveFailureTold_ = false;
  bool noTrayTold_ = false;
  bool optionsWanted_ = false;
  int openDialogs_ = 0;
};

extern TfrmMain* frmMain;
extern TfrmOptions* frmOptions;
extern TfrmInfo* frmInfo;

void ApplyLanguageToMain(TfrmMain* form);

// The synchronization period in milliseconds, computed in 32-bit unsigned
// arithmetic (a negative or huge setting wraps; the timer holds it to its largest interval).
std::uint32_t SyncPeriod(int hours, int minutes);
