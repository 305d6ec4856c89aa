// The Options dialog: the "Time" page (live system time, reading the server
// time with its difference, adjusting the clock, autostart and the interval
// schedule), the "Server" page, the language switch and the maker's logo.
// Every change goes into frmMain->Prefs at once; closing the dialog writes
// the schedule back and updates the autostart entry.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "locale/Locale.h"
#include "net/Agreement.h"
#include "net/Sntpsend.h"
#include "net/TimeQuery.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/TimeDate.h"
#include "platform/Timer.h"
#include "platform/Worker.h"
#include "store/SyncHistory.h"

class TStatusTipForwarder;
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
  // ('+' when the clock is not behind the server: offset <= 0) and the
  // measured offset as hh:mm:ss, then ")".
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
  // "Get time" and "Adjust clock" need a server: enabled exactly when the box has one.
  void UpdateTimeButtons();
  // Status bar text (Windows-1252).
  void ShowStatus(const std::string& text);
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
  // and an error box shows the HTTP code.
  void btnDownloadClick();
  // Asks every server for the time, pings those that gave none, and offers
  // to mail and/or delete the ones that failed both. With authenticated time
  // on, it first shows for each server whether it offers it (and why not).
  void btnTestClick();
  // The four-button question (Notify, Delete, Both, Abort) with message;
  // Unavailable when no button was chosen.
  TReportAction AskReportAction(const std::string& message);
  // Mails the names to the support address; failures are silent.
  void SendServerReport(const std::vector<std::string>& names);
  // Deletes the first entry of each name, refills the box and keeps Server
  // when a remaining entry matches it without regard to case (else the first).
  void DeleteServers(const std::vector<std::string>& names);
  // Connects the server page's controls to their handlers (run by the constructor).
  void ConnectServerPage();
  // The server-list URL; empty means the built-in one (tests use a loopback server).
  std::string ListUrl;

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

 private:
  // The name of the server selected in cbxServer; false when none is.
  bool SelectedServer(std::string& name) const;
  // Asks name for the time (setting the clock when syncTime, and logging the
  // step), authenticated when the NTS setting is on, on the worker; true when
  // an answer came, with AskedTime (UTC), AskedOffset (s) and AskedAction;
  // nullopt when the end of the program came first. AskedWhy says why it gave
  // no time or did not set the clock ("" when it did what was asked).
  std::optional<bool> AskServer(const std::string& name, bool syncTime);
  // Asks the selected server name and the others of a sync at once
  // (SyncQueries), setting the clock by their agreement when syncTime and
  // logging the step: true when name gave the time (Get time) or the sync
  // followed an answer (Adjust clock), with the Asked... values of name's
  // answer (of the offset followed when syncTime); AskedNote says what the
  // others came to. nullopt when the end of the program came first.
  std::optional<bool> AskWithOthers(const std::string& name, bool syncTime);
  std::string AskedNote;
  TSourceAnswer AskedSource;  // AskServer's sound answer, for weighing it against others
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
  // The box's text back to the selected entry's name.
  void RestoreBoxText();
  bool confirming_ = false;  // cbxServerConfirm is running: leaving the box must not start it again
};

// Puts the current language's captions and hints on the dialog.
void ApplyLanguageToOptions(TfrmOptions* form);

// Says that no browser could be started, with the address to open by hand.
void TellNoBrowser(QWidget* parent, const QString& url);

extern TfrmOptions* frmOptions;
