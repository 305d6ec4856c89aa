// The main window: the splash panel that hides behind the tray icon, the tray
// menu, the synchronization timer, and the owner of the settings (TPrefs) and
// the language table (TLocale) that the dialogs reach through frmMain.
#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "locale/Locale.h"
#include "net/AgreedTime.h"
#include "net/Nts.h"
#include "net/Sntpsend.h"
#include "net/TimeQuery.h"
#include "platform/TimeDate.h"
#include "platform/TimeServiceWatch.h"
#include "platform/Timer.h"
#include "store/Prefs.h"
#include "store/SyncLog.h"

class QMenu;
class QAction;
class TSystemEvents;
class TClockWatch;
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
  // appDir: the program folder with a trailing '/' (the executable's folder in
  // the program); the settings are read from and written to its dat/.
  explicit TfrmMain(const std::string& appDir, QWidget* parent = nullptr);
  // dataDir: the folder that holds the settings and the server list, with a
  // trailing '/' (ChooseDataFolder decides it in the program).
  TfrmMain(const std::string& appDir, const std::string& dataDir, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Busy or normal tray icon; tooltip "Tidewell", plus a line feed and Text
  // (Windows-1252) when Text is not empty, within 127 characters (TrayTipText:
  // a long reason gives way to its short form, nothing is cut). The normal
  // icon with an empty Text shows, in its place, why the last background
  // synchronization of the configured server failed or why the schedule
  // holds that server back (nothing once a synchronization went through).
  // False when there is no icon to change.
  bool UpdateTrayIcon(bool Busy, const std::string& Text);

  std::unique_ptr<TPrefs> Prefs;
  std::unique_ptr<TLocale> Locale;
  std::string AppDir;
  // The settings folder: config.dat, server.dat and whatever else the program
  // keeps per user live here, never in AppDir itself.
  std::string DataDir;
  TTimer* Timer = nullptr;
  TWorker* Worker = nullptr;  // runs the synchronizations off the GUI thread
  // The retry of a background synchronization that got no answer or no
  // address (see PlanRetry); disabled while none is due.
  TTimer* RetryTimer = nullptr;
  // Resume, network state and metered connection from the system bus; sets
  // of the clock by anyone.
  TSystemEvents* Events = nullptr;
  TClockWatch* ClockWatch = nullptr;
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
  // A background synchronization outside the schedule's turn (after a
  // resume, when the network came back, as a retry); it leaves the schedule's
  // countdown alone.
  void ExtraSync();
  void RetryTimerTimer();
  void Resumed();
  void NetworkChanged(std::uint32_t previous);
  void ClockChanged();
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
  // How long reading the time-and-date service's state may take (ms).
  static constexpr int kTimeServiceReadMs = 2000;
  // The system time service's state (FindSystemTimeService), read off the GUI
  // thread before each scheduled synchronization and when Options opens.
  TTimeServiceWatch* TimeServiceWatch = nullptr;
  // The system time service as last read; never waits.
  TSystemTimeService TimeService() const;
  // The tray tooltip's second line during a synchronization: "Synchronizing
  // time..." and, when a system time service is active, what it reported last.
  std::string SyncTipText() const;

  // Appends the sync's step to sync.log in DataDir (how: "start", "schedule",
  // "adjust", ...): the server whose answer it names, or, when the clock was
  // not set, the failure with its code (no-majority for want of agreement),
  // and what the servers came to as detail. A log that cannot be written is
  // skipped; one that cannot be read is kept as it is, and a notice says so
  // once a run.
  void LogSyncStep(const TAgreedTime& sync, const char* how);
  // The set-time helper (beside the program, or where a system install keeps
  // it), named in the reason for a refused set.
  std::string SetTimeHelper() const;
  // Why the last background sync failed (no majority among the servers
  // included), whole or (brief) in its short form; "" when it did not.
  std::string FailureNote(bool brief = false) const;
  // The second tooltip line of the normal icon (see UpdateTrayIcon): the
  // FailureNote, else how the last sync corrected the clock (stepped,
  // slewed) and what agreement found (the Server off the others, not
  // confirmed); "" when there is nothing to say. Options shows the whole one
  // when it opens.
  std::string IdleNote(bool brief = false) const;
  // The Server setting is not empty and fails the name check a list entry
  // passes (CheckServerNameText): nothing asks it (ServerNotAName says why).
  bool ServerSettingUnusable() const;
  // Kiss-o'-death from the server KissServer: after RATE (or an unknown code)
  // its periodic syncs wait until KissHoldUntil, at least twice the period and
  // at least an hour; after DENY or RSTR (KissStopped) they stop. Both end when
  // the Server setting changes and with the program.
  std::string KissServer;
  std::string KissCode;
  bool KissStopped = false;
  std::chrono::steady_clock::time_point KissHoldUntil{};

  // The folder the settings files are in (no trailing '/').
  std::string SettingsFolder() const;
  // Shows a notice that does not wait for its answer (object name "notice"):
  // the added text in the current language with detail (a path, an address,
  // local 8-bit) after it. One shows at a time: a later one waits until the
  // one before is gone, and one already showing or waiting is not added again.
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
  // Whether the network connection is metered (NetworkManager's word; tests
  // replace it): the server-list download asks first.
  std::function<bool()> ConnectionMetered;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // One synchronization with clock setting against Prefs->Server, noted as
  // how ("start", "schedule"): authenticated (NTS, the key exchange at
  // Prefs->Server, never plain SNTP instead) when Prefs->Nts is on, else
  // plain SNTP on SntpPort; run off the GUI thread, it returns when it has
  // ended or was cancelled.
  void SyncClock(const char* how);
  // What a background synchronization of Prefs->Server leaves behind: the
  // tooltip's reason and the kiss-o'-death hold (ntsFailure None for a plain
  // sync); serverFailure: the Server's own answer's, for the hold.
  void NoteBackgroundSync(TNtsFailure ntsFailure, const TSntpFailure& failure,
                          const TSntpFailure& serverFailure);
  // True while a kiss-o'-death holds back the periodic syncs of Prefs->Server.
  bool SyncHeldBack();
  // Whether the network may reach a server; while it may not, a background
  // synchronization is owed instead of attempted.
  bool Online() const;
  // After a background synchronization: a failure for want of an answer or a
  // name is tried again after RetryDelayMs of the next step, unless the
  // schedule's own turn comes first; anything else ends the retries.
  void PlanRetry();
  // When the schedule's next turn is due (TTimer::Now), or -1 when none comes.
  std::int64_t RegularDue() const;
  // A background synchronization with the busy icon (the schedule's turn
  // stops the countdown meanwhile and restarts it), then the retry plan;
  // offline it is only owed.
  void BackgroundSync(bool scheduleTurn);
  // Runs an owed background synchronization once a dialog has closed.
  void TakeOwedSync();
  // The normal icon's tooltip (TrayTipText of IdleNote and its short form).
  std::string IdleTip() const;
  // A Server setting that fails the name check (hand-edited) is asked by no
  // synchronization: true, with its reason noted, when SyncClock must not ask.
  bool RefuseServerSetting();
  // Shows the Options / About dialog modally; the globals point to it while it is open.
  void ShowOptionsDialog();
  void ShowInfoDialog();
  // Creates Dialog with this window as owner, points global at it, puts the
  // language texts on it, runs it modally, destroys it and clears global.
  template <class Dialog>
  void RunDialog(Dialog*& global, void (*applyLanguage)(Dialog*));
  void CloseModalDialogs();

  TSntpFailure lastSyncFailure_;
  TNtsFailure lastNtsFailure_ = TNtsFailure::None;  // why the last NTS sync gave no time
  std::string lastSyncServer_;
  TClockAction lastClockAction_ = TClockAction::None;  // what the last sync did to the clock
  double lastClockOffset_ = 0;                         // and by how much (seconds)
  // What the servers of the last background sync came to, and the Sources
  // setting it ran with (the tooltip's note on agreement).
  std::optional<TAgreedTime> lastAgreement_;
  int lastSources_ = 1;
  bool startupSyncDone_ = false;
  bool quitRequested_ = false;
  bool syncing_ = false;
  bool busyShown_ = false;  // the tray shows the busy icon with SyncTipText
  void (TfrmMain::*afterSync_)() = nullptr;  // a dialog asked for during the synchronization
  void CheckNotificationArea();
  // Appends a step to sync.log (see LogSyncStep).
  void AppendStep(const TSyncLogEntry& entry);
  bool syncLogTold_ = false;

  int retryStep_ = 0;      // the back-off step of the next retry
  bool syncOwed_ = false;  // a background sync fell due while offline or while a dialog was open
  bool saveFailureTold_ = false;
  // The notice on the screen and those waiting for it to go.
  QPointer<QMessageBox> notice_;
  QStringList pendingNotices_;
  void ShowNextNotice();
  bool noTrayTold_ = false;
  bool optionsWanted_ = false;
  int openDialogs_ = 0;
};

extern TfrmMain* frmMain;
extern TfrmOptions* frmOptions;
extern TfrmInfo* frmInfo;

// Puts the language's texts on the main window and its menu, and has Qt's own
// texts follow the language (UseQtTranslations).
void ApplyLanguageToMain(TfrmMain* form);

// The synchronization period in milliseconds, computed in 32-bit unsigned
// arithmetic (a negative or huge setting wraps; the timer holds it to its largest interval).
std::uint32_t SyncPeriod(int hours, int minutes);

// The queries of a sync that may set the clock (or of "Get time") of server:
// ask as the template (Port, Timeout, SyncTime, MaxSyncDiff), authenticated
// when the NTS setting is on, to server and the usable entries that follow it
// (store/SyncSources.h). Several servers are each asked with a short burst
// within kAgreementTimeoutMs at most; one alone is asked as ask says.
std::vector<TTimeQuery> SyncQueries(const TPrefs& prefs, const std::string& server,
                                    const TTimeQuery& ask);
inline constexpr int kAgreementTimeoutMs = 3000;
inline constexpr int kAgreementBurst = 3;

// The wait before retry number step (0 first) of a background synchronization
// that got no answer or no address: 30 s, then 1, 2, 4, 8 and at most 15 minutes.
std::uint32_t RetryDelayMs(int step);
