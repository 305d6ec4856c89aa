// The Options dialog: the "Time" page (live system time, reading the server
// time with its difference, adjusting the clock, autostart and the interval
// schedule), the "Server" page, the language switch and the maker's logo.
// Every change goes into frmMain->Prefs at once; closing the dialog writes
// the schedule back and updates the autostart entry.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "locale/Locale.h"
#include "net/AgreedTime.h"
#include "net/Sntpsend.h"
#include "net/TimeQuery.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/TimeDate.h"
#include "platform/Timer.h"
#include "platform/Worker.h"
#include "store/SyncHistory.h"

class TStatusTipForwarder;
struct TServerCheck;
namespace Ui {
class frmOptions;
}

// The answers of the report question after a server test.
enum class TReportAction {
  Notify,       // mail the report to the maker
  Delete,       // delete the failed servers from the list
  Both,         // the mail first, then the deletion
  Abort,        // nothing
  Unavailable,  // the question could not be asked: fall back to two Yes/No boxes
};

// What the server test tells when it has ended: the text of its box and the
// servers offered for the mail and the deletion (those that gave no time,
// unreachable or not, in list order).
struct TServerTestReport {
  enum TKind {
    Nothing,      // nothing was tested (an empty list, or stopped before the first server)
    AllAnswered,  // every server tested gave the time
    AllFailed,    // none did: most likely offline; nothing is offered
    SomeFailed,   // the report question follows the text
  } Kind = Nothing;
  std::string Text;  // Windows-1252
  std::vector<std::string> Failed;
};
// The report of a test of names whose findings are checks (index by index);
// stopped: the test was stopped before every server was done.
TServerTestReport BuildServerTestReport(const TLocale& locale, const std::vector<std::string>& names,
                                        const std::vector<TServerCheck>& checks, bool stopped);

class TfrmOptions : public QDialog {
  Q_OBJECT
 public:
  // owner: the main window (frmMain must be set; its Prefs and Locale are used).
  explicit TfrmOptions(QWidget* owner);
  ~TfrmOptions() override;

  // Handlers, public so that tests can drive them.
  void timSysTimerTimer();
  void btnDisplayClick();
  void btnGetTimeClick();
  void btnAdjustClick();
  void cbAutoStartClick();
  void cbIntervalClick();
  void edtIntervalHChange();
  void edtIntervalMChange();
  void btnLanguageClick();
  void imgLogoClick();
  void cbNtsClick();
  void edtSourcesChange();

  // The server's UTC as local time for a zone text "+hhmm"/"-hhmm": the UTC is
  // taken to the whole second (after rounding to the millisecond) as the
  // display shows it. A malformed zone text counts as "+0000".
  static TDateTime ServerTimeToLocal(TDateTime utc, const std::string& zone);
  // The "Get time" result: server time (local), then "   (Diff: ", the sign
  // ('+' when the clock is not behind the server: offset <= 0, and for a
  // difference shown as 00:00:00) and the measured offset as hh:mm:ss, then ")".
  QString ServerTimeText(TDateTime local, double offsetSeconds) const;
  // Writes the autostart entry when AutoStart is on, removes it when off; false
  // when that failed (closing the dialog then tells the user).
  bool UpdateAutostartEntry();
  // Sets the status bar's width to what the widest captions and hints of both
  // languages need (run once, with the first texts).
  void FitWidth();
  // Puts the captions and hints of Locale's language on form.
  static void ApplyTexts(TfrmOptions* form);

  // Fills cbxServer from the server list (the item matching Server exactly, the
  // last of several, else the first) with lbLocation, then UpdateTimeButtons.
  // A Server that matches no entry is first put at the top as an own entry.
  void FillServerBox();
  // lbLocation for the selected entry (an own entry's in the current language).
  void ShowLocation();
  // The whole name in the server box when it is wider than the box (its
  // tooltip), else "".
  QString ServerBoxToolTip() const;
  // "Get time" and "Adjust clock" need a server: enabled exactly when the box has one.
  void UpdateTimeButtons();
  // Status bar text (Windows-1252), kept as it is across a language switch.
  void ShowStatus(const std::string& text);
  // A result built from state in the language of the moment (Windows-1252):
  // shown now, and built again in the new language by a language switch.
  using TStatusRender = std::function<std::string(const TLocale&)>;
  void ShowStatusFor(TStatusRender render);
  // The render of one table text.
  static TStatusRender TableText(int id);
  static TStatusRender TableText(TAddedText id);
  // On opening: why the Server setting cannot be asked, or why the last
  // background synchronization failed (the tooltip's short form points here).
  void ShowBackgroundNote();
  // The display's state: glyph, the hints of btnDisplay and lbSystemTime, and
  // while stopped the time of the last check (text 17 before any).
  void ShowDisplayState();
  // lbServerTime from the last successful reading (text 17 before any).
  void ShowServerTime();
  // What lbServerTime shows: nothing yet, a "Get time" reading (the server's
  // local time and the offset) or the clock's local time after "Adjust clock".
  enum class TReading { None, ServerTime, ClockSet };
  TReading Reading = TReading::None;
  TDateTime ReadingLocal = 0;
  double ReadingOffset = 0;
  // The Server setting fails the name check and is in no entry: the box shows
  // it as it is (no entry selected), "Not a server name" as its location and
  // why in the status; "Get time" and "Adjust clock" refuse it with that
  // reason, as the background synchronization does.
  bool ServerAsIs = false;
  // The line on the time page about the system's own time service (hidden
  // when none is active), in the current language.
  void ShowTimeService();
  // The system time service as read when the dialog opened.
  TSystemTimeService TimeService;

  // ---- Server page (OptionsServer.cpp) ----
  // The selected entry becomes the Server setting, its location is shown.
  void cbxServerSelect();
  // The name typed into the box, confirmed by Enter or by leaving the box: an
  // entry's name selects that entry; any other name is checked and asked for
  // the time once. A sound answer makes it Server and an own entry at the top
  // of the list; otherwise the status bar says why and nothing changes.
  void cbxServerConfirm();
  // Replaces the server list with the one at ListUrl (200 and a complete body
  // only), refills the box and reports the count; on failure nothing changes
  // and an error box shows the HTTP status, or the plain reason when none came.
  void btnDownloadClick();
  // Checks every server several at a time (net/ServerCheck.h), shows the
  // progress, keeps what each entry showed in its Verdict and OffersNts, and
  // reports (BuildServerTestReport), offering to mail and/or delete the
  // servers that gave no time. While the test runs the button stops it, as
  // Escape and the close box do; the report then tells what was found so far.
  void btnTestClick();
  // Takes a server list from a file the user picks (PickListFile), checked
  // and taken like a download; on failure nothing changes and a box says why.
  void btnImportClick();
  // Test seam: picks the file to import ("" = none); unset, a file dialog asks.
  std::function<QString()> PickListFile;
  void StopServerTest();
  // Deletes the reported servers (DeleteServers), after asking once more
  // when nothing would be left.
  void DeleteReported(const std::vector<std::string>& names);
  // The four-button question (Notify, Delete, Both, Abort) with message;
  // Unavailable when no button was chosen.
  TReportAction AskReportAction(const std::string& message);
  // Hands a report of the names, to the support address, to the user's mail
  // program (HandMailOver).
  void SendServerReport(const std::vector<std::string>& names);
  // Deletes the first entry of each name, refills the box and keeps Server
  // when a remaining entry matches it without regard to case (else the first).
  void DeleteServers(const std::vector<std::string>& names);
  // Connects the server page's controls to their handlers (run by the constructor).
  void ConnectServerPage();
  // The server-list URL; empty means the built-in one (tests use a loopback server).
  std::string ListUrl;
  // Seconds without data, and in all, before the download is given up (tests shorten it).
  long ListTimeout = 300;

  // ---- History page (OptionsHistory.cpp) ----
  // Reads sync.log and shows it; run each time the page is shown.
  void ShowHistory();
  // The page's tab text and, once the log was read, its picture, drift and
  // summary (also the picture's accessible name and description) in the
  // current language.
  void ShowHistoryTexts();
  // The log as read when the History page was last shown; nullopt before.
  std::optional<TSyncHistory> History;

  // The frame around every long operation of this dialog: the dialog disabled
  // (input to it is dropped), the busy cursor, the busy tray icon with
  // trayText and statusText in the status bar; all undone when the scope
  // ends, on every path. Texts are Windows-1252.
  class TBusy {
   public:
    TBusy(TfrmOptions& form, const std::string& trayText, const std::string& statusText);
    ~TBusy();
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

   private:
    TfrmOptions& form_;
  };

  std::unique_ptr<Ui::frmOptions> ui;
  TTimer* timSysTimer = nullptr;
  // Runs the dialog's network operations off the GUI thread; Busy() while one runs.
  TWorker* Worker = nullptr;
  TStatusTipForwarder* StatusTips = nullptr;  // hints over the last result in the status bar

  bool DisplayRunning = true;
  QPixmap GermanFlag, EnglishFlag, PauseGlyph, PlayGlyph;
  // How the dialog asks a server (Port and Timeout; Server, Nts and SyncTime
  // are set for each query).
  TTimeQuery Ask;
  TDateTime LastCheckTime = 0;      // local time of the last successful check; 0 = none
  TLocale* Locale = nullptr;        // the main window's table, not owned

  // The language text id as a widget string ("" outside the table).
  QString Text(int id) const;
  QString Text(TAddedText id) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;  // stops a running server test instead of closing (OptionsServer.cpp)

 private:
  // The name of the server selected in cbxServer (the Server setting when
  // the box shows it as it is); false when none is.
  bool SelectedServer(std::string& name) const;
  // A name that fails the name check is not asked: the status says why. True then.
  bool RefuseServerName(const std::string& name);
  // The failure of the last AskServer as a status text after text id.
  TStatusRender AskedFailureStatus(int id) const;
  TStatusRender statusRender_;  // the result shown, when built from state
  TNtsFailure AskedNtsFailure = TNtsFailure::None;
  TSntpFailure AskedFailure;
  // Asks name alone for the time (a typed name), authenticated when the NTS
  // setting is on, on the worker; true when an answer came, with AskedTime
  // (UTC) and AskedOffset (s); nullopt when the end of the program came
  // first. AskedWhy says why it gave no time ("" when it did).
  std::optional<bool> AskServer(const std::string& name);
  // Asks the selected server name and the others of a sync at once
  // (SyncQueries), setting the clock by their agreement when syncTime and
  // logging the step: true when name gave the time (Get time) or the sync
  // followed an answer (Adjust clock), with the Asked... values of name's
  // answer (of the offset followed when syncTime); AskedSync holds what the
  // others came to. nullopt when the end of the program came first.
  std::optional<bool> AskWithOthers(const std::string& name, bool syncTime);
  std::optional<TAgreedTime> AskedSync;
  TDateTime AskedTime = 0;
  double AskedOffset = 0;
  TClockAction AskedAction = TClockAction::None;
  std::string AskedWhy;
  // Runs work on the worker and waits for it (TWorker::Run); nullopt when it
  // was cancelled or the end of the program has begun meanwhile: the caller
  // then leaves at once and shows nothing more.
  template <class Work>
  auto Wait(Work work) {
    auto result = Worker->Run(std::move(work));
    if (EndHasBegun()) result.reset();
    return result;
  }
  bool EndHasBegun() const;
  // Checks a list (downloaded or imported) and takes it in place of the
  // server list, with a box for either outcome.
  void TakeList(const std::string& text, bool imported);
  // The box's text back to the selected entry's name.
  void RestoreBoxText();
  bool confirming_ = false;  // cbxServerConfirm is running: leaving the box must not start it again
  bool testRunning_ = false;  // the server test waits for its servers
};

// Puts the current language's captions and hints on the dialog.
void ApplyLanguageToOptions(TfrmOptions* form);

// Says that no browser could be started, with the address to open by hand.
void TellNoBrowser(QWidget* parent, const QString& url);

extern TfrmOptions* frmOptions;
