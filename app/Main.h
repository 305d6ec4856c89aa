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
class QDialog;
class TfrmOptions;
class TfrmInfo;
class TTrayIcon;
class TWorker;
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
  TWorker* Worker = nullptr;  // runs the synchronizations off the GUI thread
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
  // Ends the program as Exit does: every running network operation is
  // cancelled, open dialogs are closed as if by their close box (innermost
  // first), then the event loop ends (the destructor saves). Used by Exit,
  // SIGTERM/SIGINT/SIGHUP and the session manager's quit request.
  void RequestQuit();
  bool QuitRequested() const { return quitRequested_; }
  // exec() of a dialog owned by this window, window-modal so that the tray
  // icon keeps receiving clicks while it is open. Its result.
  int ExecModal(QDialog& dialog);
  // Whether the start-up synchronization has had its turn.
  bool StartupSyncDone() const { return startupSyncDone_; }
  // Whether a synchronization is running. The tray answers meanwhile; Options
  // and About asked for then open once it has ended.
  bool Syncing() const { return syncing_; }
  // The port every synchronization asks (the SNTP port; tests point it at a
  // loopback server).
  std::string SntpPort = "ntp";
  // How long every synchronization waits for an answer (ms).
  int SntpTimeout = 5000;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // One synchronization with clock setting against Prefs->Server, run off
  // the GUI thread; returns when it has ended or was cancelled.
  void SyncClock();
  // Shows the Options / About dialog modally; the globals point to it while it is open.
  void ShowOptionsDialog();
  void ShowInfoDialog();
  // Creates Dialog with this window as owner, points global at it, puts the
  // language texts on it, runs it modally, destroys it and clears global.
  template <class Dialog>
  void RunDialog(Dialog*& global, void (*applyLanguage)(Dialog*));
  void CloseModalDialogs();

  bool startupSyncDone_ = false;
  bool quitRequested_ = false;
  bool syncing_ = false;
  void (TfrmMain::*afterSync_)() = nullptr;  // a dialog asked for during the synchronization
  int openDialogs_ = 0;
};

extern TfrmMain* frmMain;
extern TfrmOptions* frmOptions;
extern TfrmInfo* frmInfo;

void ApplyLanguageToMain(TfrmMain* form);

// The synchronization period in milliseconds, computed in 32-bit unsigned
// arithmetic (a negative or huge setting wraps; the timer holds it to its largest interval).
std::uint32_t SyncPeriod(int hours, int minutes);
