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

#include "TrayIcon.h"
#include "controls/Icons.h"
#include "controls/Text.h"
#include "dialogs/Info.h"
#include "dialogs/Options.h"
#include "net/Nts.h"
#include "net/Sntpsend.h"
#include "net/SyncReason.h"
#include "platform/Layout.h"
#include "platform/TextFile.h"
#include "platform/UdpSocket.h"
#include "platform/Worker.h"
#include "store/ServerName.h"
#include "store/SyncLog.h"
#include "ui_Main.h"

TfrmMain* frmMain = nullptr;
TfrmOptions* frmOptions = nullptr;
TfrmInfo* frmInfo = nullptr;

namespace {

constexpr std::uint32_t kFirstTickMs = 3000;
constexpr int kTipLimit = 127;  // characters the classic tooltip field holds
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
  if (!folderThere) {
    // The program runs on with its defaults; saying so once is enough.
    saveFailureTold_ = true;
    QTimer::singleShot(0, this,
                       [this, folder] { ShowNotice(TAddedText::DataFolderMissing, folder); });
  }
}

TfrmMain::~TfrmMain() {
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
  SyncClock("start");
}

TSystemTimeService TfrmMain::TimeService() const {
  return FindSystemTimeService(kTimeServiceReadMs, TimeServiceProcDir);
}

std::string TfrmMain::SyncTipText() const {
  std::string text = Locale->GetText(60) ? Locale->GetText(60) : "";
  const TSystemTimeService service = TimeService();
  if (service.active) {
    text += Locale->GetText(service.synchronized ? TAddedText::TimeServiceTipSynced
                                                 : TAddedText::TimeServiceTipNotSynced);
  }
  return text;
}

namespace {
// A client for a background synchronization; none when no socket can be had
// now (too many open files): silent, as every background failure is.
std::unique_ptr<TSNTPSend> NewClient() {
  try {
    return std::make_unique<TSNTPSend>();
  } catch (const std::exception&) {
    return nullptr;
  }
}
}  // namespace

void TfrmMain::SyncClock(const char* how) {
  // A background synchronization: the desktop never prompts for it.
  TClockAsk quietly(false);
  syncing_ = true;
  if (Prefs->Nts) {
    // Authenticated only: a server without NTS gives no time, never a plain answer instead.
    auto nts = std::make_unique<TNtsClient>();
    nts->TargetHost = Prefs->Server;
    nts->Timeout = SntpTimeout;
    nts->SyncTime = true;
    auto done = Worker->Run([nts = std::move(nts)](const TCancel& cancel) mutable {
      nts->Cancel = &cancel;
      const TNtsFailure failure = nts->GetNTP();
      nts->Cancel = nullptr;
      return std::make_pair(std::move(nts), failure);
    });
    if (done) {
      LogClockStep(*done->first, done->second, how);
      // A kiss code counts only from an authentic answer: the client reports
      // none from an answer that failed its authentication.
      NoteBackgroundSync(done->second, done->first->SntpFailure());
    }
  } else if (auto client = NewClient()) {
    const TServerAddress address = QueryAddress(Prefs->Server, SntpPort);
    client->TargetHost = address.Host;
    client->TargetPort = address.Port;
    client->Timeout = SntpTimeout;
    client->SyncTime = true;
    auto done = Worker->Run([client = std::move(client)](const TCancel& cancel) mutable {
      client->Sock().SetCancel(&cancel);
      client->GetSNTP();
      client->Sock().SetCancel(nullptr);
      return std::move(client);
    });
    if (done) {
      LogClockStep(**done, how);
      NoteBackgroundSync(TNtsFailure::None, (*done)->Failure());
    }
  }
  syncing_ = false;
  if (afterSync_ && !quitRequested_)
    QTimer::singleShot(0, this, std::exchange(afterSync_, nullptr));
}

namespace {
// The step-log line of a query that set the clock; the plain and the
// authenticated client report the same fields.
template <class Client>
TSyncLogEntry StepEntry(const Client& client, std::string address, const char* how) {
  TSyncLogEntry entry;
  entry.When = GetUTTime();
  entry.Server = client.TargetHost;
  entry.Address = std::move(address);
  entry.Offset = client.NTPOffset();
  entry.Delay = client.NTPDelay();
  entry.Stratum = client.Stratum();
  entry.How = how;
  return entry;
}

TSyncLogEntry FailureEntry(std::string server, std::string code, const char* how) {
  TSyncLogEntry entry;
  entry.When = GetUTTime();
  entry.Server = std::move(server);
  entry.Failure = std::move(code);
  entry.How = how;
  return entry;
}
}  // namespace

// A sync that set nothing is logged with its reason, so that the history
// shows when syncs failed. A log that cannot be written is no reason to stop.
void TfrmMain::LogClockStep(const TNtsClient& client, TNtsFailure failure, const char* how) {
  AppendSyncLog(DataDir + "sync.log",
                client.LastClockAction() == TClockAction::Set
                    ? StepEntry(client, client.ServerAddress(), how)
                    : FailureEntry(client.TargetHost,
                                   SyncFailureCode(failure, client.SntpFailure()), how));
}

void TfrmMain::LogClockStep(TSNTPSend& client, const char* how) {
  AppendSyncLog(DataDir + "sync.log",
                client.LastClockAction() == TClockAction::Set
                    ? StepEntry(client, client.Sock().GetRemoteSinIP(), how)
                    : FailureEntry(client.TargetHost,
                                   SyncFailureCode(TNtsFailure::None, client.Failure()), how));
}

std::string TfrmMain::SetTimeHelper() const {
  const std::string found = FindSetTimeHelper(AppDir);
  return found.empty() ? AppDir + "tidewell-settime" : found;
}

void TfrmMain::NoteBackgroundSync(TNtsFailure ntsFailure, const TSntpFailure& failure) {
  lastNtsFailure_ = ntsFailure;
  lastSyncFailure_ = failure;
  // The setting as the user chose it (a name with ":port" included).
  lastSyncServer_ = Prefs->Server;
  if (failure.Fault != TSntpFault::KissOfDeath) return;
  KissServer = Prefs->Server;
  KissCode = failure.KissCode;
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

std::string TfrmMain::IdleNote() const {
  if (!Locale || !Prefs) return {};
  if (KissStopped && Prefs->Server == KissServer) {
    return FillText(Locale->GetText(TAddedText::SyncStopped), KissCode);
  }
  if (lastSyncServer_ != Prefs->Server) return {};
  return NtsSyncFailureText(*Locale, lastNtsFailure_, lastSyncFailure_, SetTimeHelper());
}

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
  Timer->SetEnabled(false);
  // Whatever happens to the query, the normal icon comes back and the
  // schedule goes on.
  struct Restore {
    TfrmMain* form;
    ~Restore() {
      form->UpdateTrayIcon(false, std::string());
      form->Timer->SetEnabled(true);
    }
  } restore{this};
  UpdateTrayIcon(true, SyncTipText());
  SyncClock("schedule");
}

bool TfrmMain::AddTrayIcon() {
  hide();
  return Tray->Add(AppIcon, QString::fromLatin1(kTip));
}

bool TfrmMain::UpdateTrayIcon(bool Busy, const std::string& Text) {
  std::string tip = kTip;
  const std::string line = Busy || !Text.empty() ? Text : IdleNote();
  if (!line.empty()) tip += '\n' + line;
  if (tip.size() > static_cast<std::size_t>(kTipLimit)) tip.resize(kTipLimit);
  return Tray->Modify(Busy ? BusyIcon : AppIcon, tw::Ui(tip.c_str()));
}

bool TfrmMain::RemoveTrayIcon() { return Tray->Remove(); }

void TfrmMain::TrayMessage(int message) {
  switch (message) {
    case TTrayIcon::DoubleClick:
      pitOptionsClick();
      break;
    case TTrayIcon::RightButtonUp:
      if (!frmOptions) popTray->popup(QCursor::pos());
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
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kTip),
                              tw::Ui(Locale->GetText(text)) + QString::fromLocal8Bit(detail),
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("notice"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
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
  const TLocale& locale = *form->Locale;
  SetFittedText(form->ui->lbCopy, tw::Ui(locale.GetText(0)));
  form->pitOptions->setText(tw::Ui(locale.GetText(5)));
  form->pitAbout->setText(tw::Ui(locale.GetText(6)));
  form->pitExit->setText(tw::Ui(locale.GetText(7)));
}
