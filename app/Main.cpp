#include "Main.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "QtTranslations.h"
#include "TrayIcon.h"
#include "controls/Icons.h"
#include "controls/Text.h"
#include "dialogs/Info.h"
#include "dialogs/Options.h"
#include "net/Nts.h"
#include "net/Sntpsend.h"
#include "net/SyncReason.h"
#include "net/TimeQuery.h"
#include "platform/ClockWatch.h"
#include "platform/Layout.h"
#include "platform/ServerName.h"
#include "platform/SystemEvents.h"
#include "platform/TextFile.h"
#include "platform/Worker.h"
#include "store/SyncLog.h"
#include "store/SyncSources.h"
#include "ui_Main.h"

TfrmMain* frmMain = nullptr;
TfrmOptions* frmOptions = nullptr;
TfrmInfo* frmInfo = nullptr;

namespace {

constexpr std::uint32_t kFirstTickMs = 3000;
const char* const kTip = "Tidewell";

// Sets a label's text, shrinking its font a little where the text would not
// fit the label's fixed width (the copyright line in a wide system font).
void SetFittedText(QLabel* label, const QString& text) {
  QFont font = label->parentWidget() ? label->parentWidget()->font() : label->font();
  for (qreal size = font.pointSizeF(); size > 5.0; size -= 0.5) {
    font.setPointSizeF(size);
    if (QFontMetrics(font).horizontalAdvance(text) <= label->width()) break;
  }
  label->setFont(font);
  label->setText(text);
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::uint32_t SyncPeriod(int hours, int minutes) {
  return static_cast<std::uint32_t>(hours) * 3600000u +
         static_cast<std::uint32_t>(minutes) * 60000u;
}

std::uint32_t RetryDelayMs(int step) {
  constexpr std::uint32_t kFirst = 30000, kLongest = 15 * 60000;
  if (step <= 0) return kFirst;
  if (step >= 5) return kLongest;
  return std::min(kFirst << step, kLongest);
}

TfrmMain::TfrmMain(const std::string& appDir, QWidget* parent)
    : TfrmMain(appDir, WithSlash(appDir) + "dat/", parent) {}

TfrmMain::TfrmMain(const std::string& appDir, const std::string& dataDir, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), ui(std::make_unique<Ui::frmMain>()) {
  frmMain = this;

  // Built in a fixed order; Prefs relies on DataDir and on the timer existing.
  // First the design.
  ui->setupUi(this);
  setFixedSize(228, 61);
  AppIcon = AppIconFromResources();
  ui->imgMain->setPixmap(AppIcon.pixmap(32, 32));
  ui->pnlMain->installEventFilter(this);

  popTray = new QMenu(this);
  pitOptions = popTray->addAction(QStringLiteral("Options"));
  pitOptions->setObjectName(QStringLiteral("pitOptions"));
  QAction* N1 = popTray->addSeparator();
  N1->setObjectName(QStringLiteral("N1"));
  pitAbout = popTray->addAction(QStringLiteral("About"));
  pitAbout->setObjectName(QStringLiteral("pitAbout"));
  pitExit = popTray->addAction(QStringLiteral("Exit"));
  pitExit->setObjectName(QStringLiteral("pitExit"));
  popTray->setObjectName(QStringLiteral("popTray"));
  connect(pitOptions, &QAction::triggered, this, &TfrmMain::pitOptionsClick);
  connect(pitAbout, &QAction::triggered, this, &TfrmMain::pitAboutClick);
  connect(pitExit, &QAction::triggered, this, &TfrmMain::pitExitClick);

  Timer = new TTimer(this, kFirstTickMs, false);
  Timer->setObjectName(QStringLiteral("Timer"));
  connect(Timer, &TTimer::timeout, this, &TfrmMain::TimerTimer);

  Tray = new TTrayIcon(this);
  connect(Tray, &TTrayIcon::message, this, &TfrmMain::TrayMessage);
  Worker = new TWorker(this);
  TimeServiceWatch =
      new TTimeServiceWatch([] { return FindSystemTimeService(kTimeServiceReadMs); }, this);
  // Not read at start: a program that only sits in the tray never loads
  // libsystemd. A scheduled synchronization's tooltip follows the answer.
  connect(TimeServiceWatch, &TTimeServiceWatch::changed, this, [this] {
    if (busyShown_) UpdateTrayIcon(true, SyncTipText());
  });
  RetryTimer = new TTimer(this, RetryDelayMs(0), false);
  RetryTimer->setObjectName(QStringLiteral("RetryTimer"));
  connect(RetryTimer, &TTimer::timeout, this, &TfrmMain::RetryTimerTimer);
  Events = new TSystemEvents(this);
  connect(Events, &TSystemEvents::Resumed, this, &TfrmMain::Resumed);
  connect(Events, &TSystemEvents::NetworkChanged, this, &TfrmMain::NetworkChanged);
  ClockWatch = new TClockWatch(this);
  connect(ClockWatch, &TClockWatch::Changed, this, &TfrmMain::ClockChanged);

  // The first tick (end of the splash) comes 3000 ms from here.
  FirstTick = true;
  Timer->SetEnabled(true);
  frmOptions = nullptr;
  frmInfo = nullptr;
  AppDir = WithSlash(appDir);
  DataDir = WithSlash(dataDir);
  BusyIcon = BusyIconFromResources();
  // A failed load leaves the defaults.
  Prefs = std::make_unique<TPrefs>(DataDir, [this] { Timer->SetEnabled(false); });
  const std::string folder = SettingsFolder();
  struct stat st {};
  const bool folderThere = stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (folderThere) RemoveStaleTemporaries(folder);
  Prefs->Load();
  Locale = std::make_unique<TLocale>();
  Locale->SetLanguage(Prefs->Language);
  ApplyLanguageToMain(this);
  NotificationAreaPresent = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  ConnectionMetered = [this] { return Events && Events->Metered(); };
  if (!folderThere) {
    // The program runs on with its defaults; saying so once is enough.
    saveFailureTold_ = true;
    QTimer::singleShot(0, this,
                       [this, folder] { ShowNotice(TAddedText::DataFolderMissing, folder); });
  }
}

TfrmMain::~TfrmMain() {
  pendingNotices_.clear();
  delete notice_;  // while this window is whole: its end schedules the next
  // Nothing from the bus or the clock may start a synchronization from here on.
  delete Events;
  Events = nullptr;
  delete ClockWatch;
  ClockWatch = nullptr;
  RetryTimer->SetEnabled(false);
  Worker->Cancel();
  Locale.reset();
  // Save stops the timer and writes both files; the icon goes only afterwards.
  Prefs->Save();
  Prefs.reset();
  RemoveTrayIcon();
  if (frmMain == this) frmMain = nullptr;
}

void TfrmMain::ShowSplash() {
  // A Wayland client cannot place its windows: there the compositor decides.
  const bool placeable = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
  QScreen* screen = placeable ? QGuiApplication::primaryScreen() : nullptr;
  if (screen) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->geometry().center());
    move(frame.topLeft());
  }
  show();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  // The start-up synchronization waits until the splash has been painted; it
  // runs once, whether or not a window manager ever activates the window.
  if (watched == ui->pnlMain && event->type() == QEvent::Paint && !startupSyncDone_) {
    QTimer::singleShot(0, this, [this] {
      if (!startupSyncDone_ && !quitRequested_) FormActivate();
    });
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Closing the splash from the window manager ends the program, as Exit does.
  if (event->spontaneous() && !quitRequested_) RequestQuit();
  QWidget::closeEvent(event);
}

void TfrmMain::FormActivate() {
  startupSyncDone_ = true;
  if (!Prefs->AutoStart) return;
  if (quitRequested_) return;  // a session end came in meanwhile: leave at once
  if (!Online()) {
    syncOwed_ = true;  // taken when the network is back
    return;
  }
  SyncClock("start");
  // Its reason goes on the tooltip at once (on the icon's arrival when it comes later).
  UpdateTrayIcon(false, std::string());
  PlanRetry();
}

TSystemTimeService TfrmMain::TimeService() const { return TimeServiceWatch->Last(); }

std::string TfrmMain::SyncTipText() const {
  std::string text = Locale->GetText(60) ? Locale->GetText(60) : "";
  const TSystemTimeService service = TimeService();
  if (service.active) {
    text += Locale->GetText(service.synchronized ? TAddedText::TimeServiceTipSynced
                                                 : TAddedText::TimeServiceTipNotSynced);
  }
  return text;
}

void TfrmMain::SyncClock(const char* how) {
  if (RefuseServerSetting()) return;
  // A background synchronization: the desktop never prompts for it.
  TClockAsk quietly(false);
  syncing_ = true;
  TTimeQuery ask;
  ask.Port = SntpPort;
  ask.Timeout = SntpTimeout;
  ask.SyncTime = true;
  const std::vector<TTimeQuery> queries = SyncQueries(*Prefs, Prefs->Server, ask);
  auto done =
      Worker->Run([queries](const TCancel& cancel) { return AskAgreedTime(queries, &cancel); });
  if (done) {
    LogSyncStep(*done, how);
    lastClockAction_ = done->Result.ClockAction;
    lastClockOffset_ = done->Result.Sample.Offset;
    // A kiss code counts only from an authentic answer: the NTS client reports
    // none from an answer that failed its authentication.
    const std::optional<TTimeAnswer>& server = done->Answers.front();
    NoteBackgroundSync(done->Result.NtsFailure, done->Result.Failure,
                       server ? server->Failure : done->Result.Failure);
    lastSources_ = Prefs->Sources;
    lastAgreement_ = std::move(*done);
  }
  syncing_ = false;
  if (afterSync_ && !quitRequested_)
    QTimer::singleShot(0, this, std::exchange(afterSync_, nullptr));
}

namespace {
// A sync that set nothing is logged with its reason, so that the history
// shows when syncs failed.
TSyncLogEntry StepEntry(const TTimeAnswer& answer, const std::string& server, const char* how) {
  TSyncLogEntry entry;
  entry.When = GetUTTime();
  entry.Server = server;
  if (ClockCorrected(answer.ClockAction)) {
    entry.Slewed = answer.ClockAction == TClockAction::Slewed;
    entry.Address = answer.Address;
    entry.Offset = answer.Sample.Offset;
    entry.Delay = answer.Sample.Delay;
    entry.Stratum = answer.Sample.Stratum;
  } else {
    entry.Failure = SyncFailureCode(answer.NtsFailure, answer.Failure);
  }
  entry.How = how;
  return entry;
}
}  // namespace

// A log that cannot be written is no reason to stop.
void TfrmMain::LogSyncStep(const TAgreedTime& sync, const char* how) {
  TSyncLogEntry entry = StepEntry(sync.Result, sync.Servers.at(sync.Named), how);
  const std::string failure = AgreementFailureCode(sync);
  if (!failure.empty()) entry.Failure = failure;
  entry.Detail = AgreementDetail(sync);
  AppendStep(entry);
}

std::vector<TTimeQuery> SyncQueries(const TPrefs& prefs, const std::string& server,
                                    const TTimeQuery& ask) {
  std::vector<TTimeQuery> queries;
  const std::vector<std::string> names = SyncSources(prefs, server);
  for (const std::string& name : names) {
    TTimeQuery query = ask;
    query.Server = name;
    // Authenticated only when asked: a server without NTS then gives no time, never a plain answer.
    query.Nts = prefs.Nts;
    if (names.size() > 1) {
      query.Burst = kAgreementBurst;
      if (query.Timeout < 0 || query.Timeout > kAgreementTimeoutMs) query.Timeout = kAgreementTimeoutMs;
    }
    queries.push_back(std::move(query));
  }
  return queries;
}

void TfrmMain::AppendStep(const TSyncLogEntry& entry) {
  const std::string path = DataDir + "sync.log";
  // An unreadable log is kept as it is; that is told once a run.
  if (AppendSyncLog(path, entry) == TSyncLogWrite::Unreadable && !syncLogTold_) {
    syncLogTold_ = true;
    ShowNotice(TAddedText::SyncLogUnreadable, path);
  }
}

std::string TfrmMain::SetTimeHelper() const {
  const std::string found = FindSetTimeHelper(AppDir);
  return found.empty() ? AppDir + "tidewell-settime" : found;
}

void TfrmMain::NoteBackgroundSync(TNtsFailure ntsFailure, const TSntpFailure& failure,
                                  const TSntpFailure& serverFailure) {
  lastNtsFailure_ = ntsFailure;
  lastSyncFailure_ = failure;
  // The setting as the user chose it (a name with ":port" included).
  lastSyncServer_ = Prefs->Server;
  if (serverFailure.Fault != TSntpFault::KissOfDeath) return;
  KissServer = Prefs->Server;
  KissCode = serverFailure.KissCode;
  KissStopped = KissCode == "DENY" || KissCode == "RSTR";
  const std::uint64_t periodMs = SyncPeriod(Prefs->IntervalH, Prefs->IntervalM);
  KissHoldUntil = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(std::max<std::uint64_t>(2 * periodMs, 3600000));
}

bool TfrmMain::SyncHeldBack() {
  if (KissServer.empty()) return false;
  if (Prefs->Server != KissServer) {
    KissServer.clear();
    KissStopped = false;
    return false;
  }
  return KissStopped || std::chrono::steady_clock::now() < KissHoldUntil;
}

bool TfrmMain::Online() const { return !Events || Events->Online(); }

namespace {
// A failure that another try may mend: no answer came, or the name had no
// address (both typical of a network that is not up yet).
bool WantOfAnswer(TNtsFailure nts, const TSntpFailure& failure) {
  switch (nts) {
    case TNtsFailure::HostNotFound:
    case TNtsFailure::TimedOut:
    case TNtsFailure::NoAnswer:
      return true;
    case TNtsFailure::None:
      return failure.Fault == TSntpFault::NameNotResolved || failure.Fault == TSntpFault::NoAnswer;
    default:
      return false;
  }
}
}  // namespace

std::int64_t TfrmMain::RegularDue() const {
  if (FirstTick) {
    // The first tick starts the schedule's first period.
    const std::uint32_t period = SyncPeriod(Prefs->IntervalH, Prefs->IntervalM);
    return Prefs->Interval && period != 0 ? Timer->Due() + period : -1;
  }
  return Timer->IsActive() ? Timer->Due() : -1;
}

void TfrmMain::PlanRetry() {
  RetryTimer->SetEnabled(false);
  if (quitRequested_ || !WantOfAnswer(lastNtsFailure_, lastSyncFailure_)) {
    retryStep_ = 0;
    return;
  }
  const std::uint32_t delay = RetryDelayMs(retryStep_);
  const std::int64_t regular = RegularDue();
  if (regular >= 0 && TTimer::Now() + delay >= regular) {
    retryStep_ = 0;  // the schedule's own turn comes first
    return;
  }
  ++retryStep_;
  RetryTimer->SetInterval(delay);
  RetryTimer->SetEnabled(true);
}

void TfrmMain::ExtraSync() {
  if (!startupSyncDone_ || quitRequested_ || syncing_ || SyncHeldBack()) return;
  // Offline, or a dialog holds the schedule: owed until the network is back
  // or the dialog has closed.
  if (frmOptions || frmInfo) {
    syncOwed_ = true;
    return;
  }
  BackgroundSync(false);
}

void TfrmMain::BackgroundSync(bool scheduleTurn) {
  if (!Online()) {
    syncOwed_ = true;  // nothing is attempted or noted while offline
    return;
  }
  syncOwed_ = false;
  RetryTimer->SetEnabled(false);
  if (scheduleTurn) {
    retryStep_ = 0;  // the schedule's turn ends a series of retries
    Timer->SetEnabled(false);
  }
  {
    // Whatever happens to the query, the normal icon comes back and, after
    // the schedule's turn, the schedule goes on.
    struct Restore {
      TfrmMain* form;
      bool scheduleTurn;
      ~Restore() {
        form->UpdateTrayIcon(false, std::string());
        if (scheduleTurn) form->Timer->SetEnabled(true);
      }
    } restore{this, scheduleTurn};
    TimeServiceWatch->Refresh();  // the line follows when the answer differs
    UpdateTrayIcon(true, SyncTipText());
    SyncClock("schedule");
  }
  PlanRetry();
}

void TfrmMain::RetryTimerTimer() {
  RetryTimer->SetEnabled(false);
  ExtraSync();
}

void TfrmMain::Resumed() {
  // Background synchronizations are wanted at all only with one of the two settings.
  if (!Prefs->AutoStart && !Prefs->Interval) return;
  // A schedule that slept past its turn takes it now (and its period starts
  // again); otherwise the resume has a synchronization of its own.
  if (!FirstTick && Timer->IsActive() && TTimer::Now() >= Timer->Due()) {
    Timer->CheckDue();
    return;
  }
  ExtraSync();
}

void TfrmMain::NetworkChanged(std::uint32_t previous) {
  const std::uint32_t state = Events ? Events->NetworkState() : 0;
  if (!TSystemEvents::Reachable(state) || state <= previous) return;
  // The network came (closer to being) back: what failed or waited for it runs now.
  if (syncOwed_ || RetryTimer->Enabled()) ExtraSync();
}

void TfrmMain::ClockChanged() {
  // The schedule counts boot time, which a set of the clock does not move;
  // a turn that has passed is taken now.
  Timer->CheckDue();
  RetryTimer->CheckDue();
  if (frmOptions && frmOptions->timSysTimer->Enabled()) frmOptions->timSysTimerTimer();
}

std::string TfrmMain::FailureNote(bool brief) const {
  if (!Locale || !Prefs) return {};
  if (ServerSettingUnusable()) {
    return Locale->GetText(brief ? TAddedText::TipSyncFailed : TAddedText::ServerNotAName);
  }
  if (KissStopped && Prefs->Server == KissServer) {
    return FillText(Locale->GetText(TAddedText::SyncStopped), KissCode);
  }
  if (lastSyncServer_ != Prefs->Server) return {};
  const std::string why =
      brief ? NtsSyncFailureBrief(*Locale, lastNtsFailure_, lastSyncFailure_)
            : NtsSyncFailureText(*Locale, lastNtsFailure_, lastSyncFailure_, SetTimeHelper());
  if (!why.empty()) return why;
  if (lastAgreement_ && lastAgreement_->Agreement.Kind == TAgreement::TKind::NoMajority) {
    return brief ? std::string(Locale->GetText(TAddedText::TipSyncFailed))
                 : AgreementNote(*Locale, *lastAgreement_, lastSources_);
  }
  return {};
}

std::string TfrmMain::IdleNote(bool brief) const {
  std::string note = FailureNote(brief);
  if (!note.empty() || !Locale || !Prefs || lastSyncServer_ != Prefs->Server) return note;
  note = ClockCorrectionText(*Locale, lastClockAction_, lastClockOffset_);
  // The short form leaves out the note on agreement (a long server name).
  const std::string agreement =
      lastAgreement_ && !brief ? AgreementNote(*Locale, *lastAgreement_, lastSources_) : "";
  if (!agreement.empty()) note += (note.empty() ? "" : "\n") + agreement;
  return note;
}

bool TfrmMain::ServerSettingUnusable() const {
  return Prefs && !Prefs->Server.empty() &&
         CheckServerNameText(Prefs->Server) != TNameFault::None;
}

bool TfrmMain::RefuseServerSetting() {
  if (!ServerSettingUnusable()) return false;
  // Not asked at all (so not retried either); the tooltip says why.
  lastNtsFailure_ = TNtsFailure::None;
  lastSyncFailure_ = TSntpFailure();
  lastSyncServer_ = Prefs->Server;
  return true;
}

std::string TfrmMain::IdleTip() const { return TrayTipText(IdleNote(false), IdleNote(true)); }

void TfrmMain::TimerTimer() {
  if (FirstTick) {
    // A splash that never got painted still has its one start-up synchronization.
    if (!startupSyncDone_) FormActivate();
    FirstTick = false;
    Timer->SetInterval(SyncPeriod(Prefs->IntervalH, Prefs->IntervalM));
    Timer->SetEnabled(Prefs->Interval);
    AddTrayIcon();
    QTimer::singleShot(NoTrayNoticeMs, this, &TfrmMain::CheckNotificationArea);
    if (optionsWanted_) {
      optionsWanted_ = false;
      QTimer::singleShot(0, this, &TfrmMain::pitOptionsClick);
    }
    return;
  }
  if (SyncHeldBack()) return;  // the server asked us to wait (or to stop)

  if (syncing_) return;  // the start-up synchronization is still running
  BackgroundSync(true);
}

bool TfrmMain::AddTrayIcon() {
  hide();
  return Tray->Add(AppIcon, tw::Ui(IdleTip()));
}

bool TfrmMain::UpdateTrayIcon(bool Busy, const std::string& Text) {
  busyShown_ = Busy;
  const std::string tip = Busy || !Text.empty() ? TrayTipText(Text) : IdleTip();
  return Tray->Modify(Busy ? BusyIcon : AppIcon, tw::Ui(tip));
}

bool TfrmMain::RemoveTrayIcon() { return Tray->Remove(); }

void TfrmMain::TrayMessage(int message) {
  switch (message) {
    case TTrayIcon::DoubleClick:
      pitOptionsClick();
      break;
    case TTrayIcon::RightButtonUp:
      // Also over an open or busy dialog: Options then comes to the front,
      // About opens on top, Exit ends the program.
      popTray->popup(QCursor::pos());
      break;
    default:
      break;
  }
}

void TfrmMain::pitOptionsClick() {
  if (frmOptions) {
    RaiseOptions();
    return;
  }
  if (syncing_) {
    afterSync_ = &TfrmMain::pitOptionsClick;
    return;
  }
  Timer->SetEnabled(false);
  ShowOptionsDialog();
  // The dialog may have changed the schedule, and the server the tooltip speaks of.
  Timer->SetInterval(SyncPeriod(Prefs->IntervalH, Prefs->IntervalM));
  Timer->SetEnabled(Prefs->Interval);
  UpdateTrayIcon(false, std::string());
  TakeOwedSync();
}

void TfrmMain::TakeOwedSync() {
  if (syncOwed_ && !quitRequested_) QTimer::singleShot(0, this, &TfrmMain::ExtraSync);
}

void TfrmMain::RaiseOptions() {
  if (!frmOptions) return;
  frmOptions->setWindowState(frmOptions->windowState() & ~Qt::WindowMinimized);
  frmOptions->show();
  frmOptions->raise();
  frmOptions->activateWindow();
}

void TfrmMain::OptionsRequested() {
  if (quitRequested_) return;
  // Before the first tick the dialog would hold up the splash and the schedule.
  if (FirstTick) {
    optionsWanted_ = true;
    return;
  }
  QTimer::singleShot(0, this, &TfrmMain::pitOptionsClick);
}

std::string TfrmMain::SettingsFolder() const {
  const std::string& file = Prefs->ConfigFile();
  const auto slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

void TfrmMain::ShowNotice(TAddedText text, const std::string& detail) {
  const QString message = tw::Ui(Locale->GetText(text)) + QString::fromLocal8Bit(detail);
  if ((notice_ && notice_->text() == message) || pendingNotices_.contains(message)) return;
  pendingNotices_ << message;
  if (!notice_) ShowNextNotice();
}

void TfrmMain::ShowNextNotice() {
  if (notice_ || pendingNotices_.isEmpty()) return;
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kTip),
                              pendingNotices_.takeFirst(), QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("notice"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  notice_ = box;
  // Closed or deleted: the next one follows, never on top of another.
  connect(box, &QObject::destroyed, this,
          [this] { QTimer::singleShot(0, this, &TfrmMain::ShowNextNotice); });
  box->show();
}

bool TfrmMain::SaveSettings() {
  if (Prefs->Save()) return true;
  if (!saveFailureTold_) {
    saveFailureTold_ = true;
    ShowNotice(TAddedText::SettingsNotSaved, SettingsFolder());
  }
  return false;
}

void TfrmMain::CheckNotificationArea() {
  if (noTrayTold_ || quitRequested_ || NotificationAreaPresent()) return;
  noTrayTold_ = true;
  ShowNotice(TAddedText::NoTray, std::to_string(getpid()));
}

void TfrmMain::pitAboutClick() {
  if (frmInfo) return;
  if (syncing_) {
    afterSync_ = &TfrmMain::pitAboutClick;
    return;
  }
  const bool wasEnabled = Timer->Enabled();
  Timer->SetEnabled(false);
  ShowInfoDialog();
  Timer->SetEnabled(wasEnabled);
  TakeOwedSync();
}

void TfrmMain::pitExitClick() { RequestQuit(); }

void TfrmMain::ShowOptionsDialog() { RunDialog(frmOptions, &ApplyLanguageToOptions); }

void TfrmMain::ShowInfoDialog() { RunDialog(frmInfo, &ApplyLanguageToInfo); }

template <class Dialog>
void TfrmMain::RunDialog(Dialog*& global, void (*applyLanguage)(Dialog*)) {
  struct ClearGlobal {
    Dialog*& global;
    ~ClearGlobal() { global = nullptr; }
  } clearGlobal{global};  // runs after the dialog is destroyed
  std::unique_ptr<Dialog> dialog(new Dialog(this));
  global = dialog.get();
  applyLanguage(global);
  ExecModal(*global);
}

int TfrmMain::ExecModal(QDialog& dialog) {
  if (dialog.windowModality() == Qt::NonModal) dialog.setWindowModality(Qt::WindowModal);
  ++openDialogs_;
  struct Leave {
    TfrmMain* form;
    ~Leave() {
      // The last dialog of a quit request has unwound: now the loop may end.
      if (--form->openDialogs_ == 0 && form->quitRequested_) QCoreApplication::quit();
    }
  } leave{this};
  return dialog.exec();
}

void TfrmMain::CloseModalDialogs() {
  // Innermost first. A dialog that refuses its close box is rejected.
  for (int guard = 0; guard < 64; ++guard) {
    QWidget* top = QApplication::activeModalWidget();
    if (!top) break;
    top->close();
    if (top->isVisible()) {
      if (auto* dialog = qobject_cast<QDialog*>(top))
        dialog->reject();
      else
        top->hide();
    }
  }
}

void TfrmMain::RequestQuit() {
  quitRequested_ = true;
  TWorker::CancelAll();
  CloseModalDialogs();
  // With dialogs still unwinding, the last one to return ends the loop.
  if (openDialogs_ == 0) QCoreApplication::quit();
}

void ApplyLanguageToMain(TfrmMain* form) {
  UseQtTranslations(form->Prefs->Language);  // Qt's own menus and buttons follow
  const TLocale& locale = *form->Locale;
  SetFittedText(form->ui->lbCopy, tw::Ui(locale.GetText(0)));
  form->pitOptions->setText(tw::Ui(locale.GetText(5)));
  form->pitAbout->setText(tw::Ui(locale.GetText(6)));
  form->pitExit->setText(tw::Ui(locale.GetText(7)));
}
