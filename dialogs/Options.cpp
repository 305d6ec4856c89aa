#include "Options.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "BuildSettings.h"
#include "app/Main.h"
#include "controls/Hint.h"
#include "controls/Text.h"
#include "net/AgreedTime.h"
#include "net/Nts.h"
#include "net/Sntpsend.h"
#include "net/SyncReason.h"
#include "platform/Autostart.h"
#include "platform/LocalFormat.h"
#include "platform/ServerName.h"
#include "ui_Options.h"

static void InitOptionsResources() { Q_INIT_RESOURCE(options); }

TfrmOptions::TfrmOptions(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  InitOptionsResources();
  // 1. The form from its design.
  ui = std::make_unique<Ui::frmOptions>();
  ui->setupUi(this);
  setWindowModality(Qt::WindowModal);
  LastCheckTime = 0;
  timSysTimer = new TTimer(this, 1000, true);
  timSysTimer->setObjectName(QStringLiteral("timSysTimer"));
  timSysTimer->OnTimer = [this] { timSysTimerTimer(); };
  Worker = new TWorker(this);
  StatusTips = new TStatusTipForwarder(this, ui->stbStatus, ui->lbResult);
  ui->imgLogo->installEventFilter(this);

  TPrefs& prefs = *frmMain->Prefs;
  // 2. Flags: the button shows the flag of the language a click switches to.
  EnglishFlag = QPixmap(QStringLiteral(":/options/flag_uk.png"));
  GermanFlag = QPixmap(QStringLiteral(":/options/flag_de.png"));
  ui->btnLanguage->setIcon(prefs.Language != 0 ? EnglishFlag : GermanFlag);
  // 3. Display glyphs.
  PauseGlyph = QPixmap(QStringLiteral(":/options/glyph_pause.png"));
  PlayGlyph = QPixmap(QStringLiteral(":/options/glyph_play.png"));
  ui->btnDisplay->setIcon(PauseGlyph);
  // 4. Schedule and autostart; the spin boxes bring the values into range.
  ui->cbAutoStart->setChecked(prefs.AutoStart);
  ui->cbInterval->setChecked(prefs.Interval);
  ui->edtIntervalH->setValue(prefs.IntervalH);
  ui->edtIntervalM->setValue(prefs.IntervalM);
  cbIntervalClick();
  // 5. The server page.
  FillServerBox();
  ui->cbNts->setChecked(prefs.Nts);
  ui->edtSources->setRange(TPrefs::kMinSources, TPrefs::kMaxSources);
  ui->edtSources->setValue(prefs.Sources);
  // 6. The live display.
  ui->lbSystemTime->setText(QString::fromStdString(ClockText(LocalNow())));
  // 7.
  LastCheckTime = 0;
  DisplayRunning = true;
  ui->pctMain->setCurrentWidget(ui->shtTime);
  Locale = frmMain->Locale.get();
  // 8. The system's own time service (its line is written with the texts): as
  // last read, and again when a fresh read answers otherwise.
  TimeService = frmMain->TimeService();
  connect(frmMain->TimeServiceWatch, &TTimeServiceWatch::changed, this, [this] {
    TimeService = frmMain->TimeService();
    ShowTimeService();
  });
  frmMain->TimeServiceWatch->Refresh();

  connect(ui->btnDisplay, &QToolButton::clicked, this, &TfrmOptions::btnDisplayClick);
  connect(ui->btnGetTime, &QPushButton::clicked, this, &TfrmOptions::btnGetTimeClick);
  connect(ui->btnAdjust, &QPushButton::clicked, this, &TfrmOptions::btnAdjustClick);
  connect(ui->cbAutoStart, &QCheckBox::toggled, this, &TfrmOptions::cbAutoStartClick);
  connect(ui->cbInterval, &QCheckBox::toggled, this, &TfrmOptions::cbIntervalClick);
  connect(ui->edtIntervalH, &QSpinBox::valueChanged, this, &TfrmOptions::edtIntervalHChange);
  connect(ui->edtIntervalM, &QSpinBox::valueChanged, this, &TfrmOptions::edtIntervalMChange);
  connect(ui->btnLanguage, &QPushButton::clicked, this, &TfrmOptions::btnLanguageClick);
  connect(ui->cbNts, &QCheckBox::toggled, this, &TfrmOptions::cbNtsClick);
  connect(ui->edtSources, &QSpinBox::valueChanged, this, &TfrmOptions::edtSourcesChange);
  ConnectServerPage();
  // The log is read when its page is shown, never before.
  connect(ui->pctMain, &QTabWidget::currentChanged, this, [this] {
    if (ui->pctMain->currentWidget() == ui->shtHistory) ShowHistory();
  });
  ShowBackgroundNote();
}

TfrmOptions::~TfrmOptions() {
  // No confirmation while closing.
  ui->cbxServer->removeEventFilter(this);
  ui->cbxServer->lineEdit()->removeEventFilter(this);
  TPrefs& prefs = *frmMain->Prefs;
  prefs.IntervalH = ui->edtIntervalH->value();
  prefs.IntervalM = ui->edtIntervalM->value();
  if (!UpdateAutostartEntry()) {
    const std::string entry = AutostartEntryPath();
    // Without a folder for the entry there is no path to name: the notice says why.
    if (entry.empty())
      frmMain->ShowNotice(TAddedText::AutostartNoFolder, std::string());
    else
      frmMain->ShowNotice(
          prefs.AutoStart ? TAddedText::AutostartNotWritten : TAddedText::AutostartNotRemoved,
          entry);
  }
  // What was set here is on disk now, not only at the end of the program.
  frmMain->SaveSettings();
}

QString TfrmOptions::Text(int id) const {
  const TLocale* table = Locale ? Locale : frmMain->Locale.get();
  return tw::Ui(table->GetText(id));
}

QString TfrmOptions::Text(TAddedText id) const {
  const TLocale* table = Locale ? Locale : frmMain->Locale.get();
  return tw::Ui(table->GetText(id));
}

void TfrmOptions::ShowStatus(const std::string& text) {
  statusRender_ = nullptr;
  StatusTips->ShowResult(tw::Ui(text));
}

void TfrmOptions::ShowStatusFor(TStatusRender render) {
  statusRender_ = std::move(render);
  StatusTips->ShowResult(tw::Ui(statusRender_(Locale ? *Locale : *frmMain->Locale)));
}

TfrmOptions::TStatusRender TfrmOptions::TableText(int id) {
  return [id](const TLocale& l) {
    std::string text;
    return l.CopyText(id, text);
  };
}

TfrmOptions::TStatusRender TfrmOptions::TableText(TAddedText id) {
  return [id](const TLocale& l) { return std::string(l.GetText(id)); };
}

void TfrmOptions::ShowBackgroundNote() {
  if (ServerAsIs) {
    ShowStatusFor(TableText(TAddedText::ServerNotAName));
  } else if (!frmMain->FailureNote().empty()) {
    // The note is in the main window's table, which is the dialog's.
    ShowStatusFor([](const TLocale& l) {
      return WithReason(l.GetText(TAddedText::BackgroundSyncFailed), frmMain->FailureNote());
    });
  } else if (!frmMain->IdleNote().empty()) {
    ShowStatusFor([](const TLocale&) { return frmMain->IdleNote(); });
  }
}


bool TfrmOptions::eventFilter(QObject* watched, QEvent* event) {
  // The box has the focus and hands its keys to its line edit; either may see them first.
  if (watched == ui->cbxServer || watched == ui->cbxServer->lineEdit()) {
    // A name wider than the box shows whole in a tooltip.
    if (event->type() == QEvent::ToolTip && !ServerBoxToolTip().isEmpty()) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), ServerBoxToolTip(),
                         ui->cbxServer);
      return true;
    }
    // Enter in the server box confirms the typed name and goes no further (no
    // button of the dialog is pressed by it).
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        cbxServerConfirm();
        return true;
      }
    }
    // Leaving the box for another control confirms; switching to another
    // window, opening the box's own list or the dialog turning busy (another
    // operation has begun) does not.
    if (event->type() == QEvent::FocusOut && isEnabled()) {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        cbxServerConfirm();
    }
  }
  if (watched == ui->imgLogo && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton &&
        ui->imgLogo->rect().contains(mouse->position().toPoint())) {
      imgLogoClick();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- The long-operation frame ----

TfrmOptions::TBusy::TBusy(TfrmOptions& form, const std::string& trayText,
                          const std::string& statusText)
    : form_(form) {
  form_.setEnabled(false);
  form_.setCursor(Qt::WaitCursor);
  frmMain->UpdateTrayIcon(true, trayText);
  form_.ShowStatus(statusText);
}

TfrmOptions::TBusy::~TBusy() {
  frmMain->UpdateTrayIcon(false, std::string());
  form_.unsetCursor();
  form_.setEnabled(true);
}

// ---- Live display ----

void TfrmOptions::timSysTimerTimer() {
  ui->lbSystemTime->setText(QString::fromStdString(ClockText(LocalNow())));
}

void TfrmOptions::btnDisplayClick() {
  DisplayRunning = !DisplayRunning;
  // Running again: the label is next written by the following tick.
  timSysTimer->SetEnabled(DisplayRunning);
  ShowDisplayState();
}

void TfrmOptions::ShowDisplayState() {
  ui->btnDisplay->setIcon(DisplayRunning ? PauseGlyph : PlayGlyph);
  SetHint(ui->btnDisplay, Text(DisplayRunning ? 29 : 30));
  SetHint(ui->lbSystemTime, Text(DisplayRunning ? 26 : 27));
  if (!DisplayRunning) {
    ui->lbSystemTime->setText(LastCheckTime != 0 ? QString::fromStdString(ClockText(LastCheckTime))
                                                 : Text(17));
  }
}

void TfrmOptions::ShowServerTime() {
  switch (Reading) {
    case TReading::None:
      ui->lbServerTime->setText(Text(17));
      break;
    case TReading::ServerTime:
      ui->lbServerTime->setText(ServerTimeText(ReadingLocal, ReadingOffset));
      break;
    case TReading::ClockSet:
      ui->lbServerTime->setText(QString::fromStdString(ClockText(ReadingLocal)));
      break;
  }
}

// ---- Server time ----

TDateTime TfrmOptions::ServerTimeToLocal(TDateTime utc, const std::string& zone) {
  // To the millisecond, then cut to the whole second the display shows.
  constexpr double kMsPerDay = 86400000.0;
  const double ms = std::round(utc * kMsPerDay);
  const double u = (ms - std::fmod(ms, 1000.0)) / kMsPerDay;

  auto digits = [&zone](std::size_t at) {
    const char hi = zone[at], lo = zone[at + 1];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return -1;
    return (hi - '0') * 10 + (lo - '0');
  };
  if (zone.size() < 5 || (zone[0] != '+' && zone[0] != '-')) return u;
  const int hours = digits(1), minutes = digits(3);
  if (hours < 0 || minutes < 0) return u;
  const double offset = hours / 24.0 + minutes / 1440.0;
  return zone[0] == '-' ? u - offset : u + offset;
}

QString TfrmOptions::ServerTimeText(TDateTime local, double offsetSeconds) const {
  // The clock minus the server, in whole milliseconds, so that equal times give '+'.
  const auto diffMs = static_cast<std::int64_t>(std::llround(-offsetSeconds * 1000.0));
  const std::string shown = DurationText(static_cast<double>(diffMs) / 86400000.0);
  // A difference shown as zero has no sign to give: never "-00:00:00".
  const bool negative = diffMs < 0 && shown.find_first_not_of("0:") != std::string::npos;
  return QString::fromStdString(ClockText(local)) + Text(57) + QLatin1Char(negative ? '-' : '+') +
         QString::fromStdString(shown) + QLatin1Char(')');
}

bool TfrmOptions::SelectedServer(std::string& name) const {
  const TServerList& servers = *frmMain->Prefs->Servers;
  const int index = ui->cbxServer->currentIndex();
  if (index < 0 && ServerAsIs) {
    name = frmMain->Prefs->Server;
    return true;
  }
  if (index < 0 || index >= servers.Count()) return false;
  // Item i stands for list entry i: the name is taken from the list as stored.
  name = servers.Get(index)->Name;
  return true;
}

bool TfrmOptions::EndHasBegun() const { return frmMain->QuitRequested(); }

bool TfrmOptions::RefuseServerName(const std::string& name) {
  // The rule the background synchronization keeps (TfrmMain::ServerSettingUnusable).
  if (CheckServerNameText(name) == TNameFault::None) return false;
  ShowStatusFor(TableText(TAddedText::ServerNotAName));
  return true;
}

TfrmOptions::TStatusRender TfrmOptions::AskedFailureStatus(int id) const {
  return [id, nts = AskedNtsFailure, failure = AskedFailure, sync = AskedSync,
          helper = frmMain->SetTimeHelper()](const TLocale& l) {
    std::string why = NtsSyncFailureText(l, nts, failure, helper);
    // Servers that did not agree: nothing was followed, and that is why.
    if (why.empty() && sync && !sync->Agreement.Followed()) why = AgreementNote(l, *sync, 1);
    return WithReason(l.GetText(id), why);
  };
}

std::optional<bool> TfrmOptions::AskServer(const std::string& name) {
  AskedWhy.clear();
  AskedAction = TClockAction::None;
  AskedSync.reset();
  TTimeQuery query = Ask;
  query.Server = name;
  // Authenticated only when asked: a server without NTS is then a failure with its reason.
  query.Nts = frmMain->Prefs->Nts;
  auto asked = Wait([query](const TCancel& cancel) { return AskTimeServer(query, &cancel); });
  if (!asked) return std::nullopt;
  AskedWhy = NtsSyncFailureText(*Locale, asked->NtsFailure, asked->Failure, frmMain->SetTimeHelper());
  AskedNtsFailure = asked->NtsFailure;
  AskedFailure = asked->Failure;
  AskedTime = asked->NTPTime;
  AskedOffset = asked->Sample.Offset;
  return asked->Ok;
}

std::optional<bool> TfrmOptions::AskWithOthers(const std::string& name, bool syncTime) {
  AskedWhy.clear();
  AskedAction = TClockAction::None;
  AskedSync.reset();
  TTimeQuery ask = Ask;
  ask.SyncTime = syncTime;
  const std::vector<TTimeQuery> queries = SyncQueries(*frmMain->Prefs, name, ask);
  auto asked = Wait([queries](const TCancel& cancel) { return AskAgreedTime(queries, &cancel); });
  if (!asked) return std::nullopt;
  AskedSync = *asked;
  // Get time: the Server's own answer; Adjust clock: the one the sync followed.
  const TTimeAnswer& answer =
      !syncTime && asked->Answers.front() ? *asked->Answers.front() : asked->Result;
  AskedNtsFailure = answer.NtsFailure;
  AskedFailure = answer.Failure;
  AskedWhy = NtsSyncFailureText(*Locale, answer.NtsFailure, answer.Failure, frmMain->SetTimeHelper());
  AskedTime = answer.NTPTime;
  AskedOffset = answer.Sample.Offset;
  if (!syncTime) return answer.Ok;
  AskedAction = answer.ClockAction;
  // No majority: why nothing was set.
  if (AskedWhy.empty() && !asked->Agreement.Followed()) AskedWhy = AgreementNote(*Locale, *asked, 1);
  frmMain->LogSyncStep(*asked, "adjust");
  return answer.Ok && asked->Agreement.Followed();
}

void TfrmOptions::edtSourcesChange() { frmMain->Prefs->Sources = ui->edtSources->value(); }

void TfrmOptions::cbNtsClick() { frmMain->Prefs->Nts = ui->cbNts->isChecked(); }

void TfrmOptions::btnGetTimeClick() {
  std::string name;
  if (!SelectedServer(name)) return;  // an empty list: nothing to ask
  if (RefuseServerName(name)) return;
  std::string status;
  TBusy busy(*this, Locale->GetText(55), Locale->CopyText(56, status) + PrintableText(name));
  const std::optional<bool> answered = AskWithOthers(name, false);
  if (!answered) return;
  if (*answered) {
    const TDateTime now = LocalNow();
    LastCheckTime = now;
    if (!DisplayRunning) ui->lbSystemTime->setText(QString::fromStdString(ClockText(now)));
    Reading = TReading::ServerTime;
    ReadingLocal = ServerTimeToLocal(AskedTime, TimeZone());
    ReadingOffset = AskedOffset;
    ShowServerTime();
    ShowStatusFor([sync = AskedSync](const TLocale& l) {
      return WithReason(l.GetText(58), sync ? OthersNote(l, *sync) : std::string());
    });
  } else {
    ShowStatusFor(AskedFailureStatus(59));
  }
}

void TfrmOptions::btnAdjustClick() {
  std::string name;
  if (!SelectedServer(name)) return;
  if (RefuseServerName(name)) return;
  std::string status;
  TBusy busy(*this, frmMain->SyncTipText(), Locale->CopyText(61, status) + PrintableText(name));
  // Asked for by the user: the desktop may prompt for authorization once.
  TClockAsk mayPrompt(true);
  const std::optional<bool> answered = AskWithOthers(name, true);
  if (!answered) return;
  // An answer alone is not enough: the clock must really have been set or
  // slewed (not left alone because it was too far off, nor refused by the system).
  if (*answered && ClockCorrected(AskedAction)) {
    const TDateTime now = LocalNow();
    LastCheckTime = now;
    Reading = TReading::ClockSet;
    ReadingLocal = now;
    ShowServerTime();
    if (!DisplayRunning) ui->lbSystemTime->setText(QString::fromStdString(ClockText(now)));
    ShowStatusFor([sync = AskedSync](const TLocale& l) {
      return WithReason(l.GetText(62), sync ? AgreementNote(l, *sync, 1) : std::string());
    });
  } else {
    ShowStatusFor(AskedFailureStatus(63));
  }
}

void TfrmOptions::ShowTimeService() {
  ui->lbTimeService->setVisible(TimeService.active);
  ui->lbTimeService->setText(
      TimeService.active
          ? tw::Ui(Locale->GetText(TimeService.synchronized ? TAddedText::TimeServiceSynced
                                                            : TAddedText::TimeServiceNotSynced))
          : QString());
}

// ---- Schedule and autostart ----

void TfrmOptions::cbAutoStartClick() { frmMain->Prefs->AutoStart = ui->cbAutoStart->isChecked(); }

void TfrmOptions::cbIntervalClick() {
  const bool on = ui->cbInterval->isChecked();
  frmMain->Prefs->Interval = on;
  ui->edtIntervalH->setEnabled(on);
  ui->edtIntervalM->setEnabled(on);
}

void TfrmOptions::edtIntervalHChange() { frmMain->Prefs->IntervalH = ui->edtIntervalH->value(); }

void TfrmOptions::edtIntervalMChange() { frmMain->Prefs->IntervalM = ui->edtIntervalM->value(); }

bool TfrmOptions::UpdateAutostartEntry() {
  return frmMain->Prefs->AutoStart ? WriteAutostartEntry() : RemoveAutostartEntry();
}

// ---- Language and logo ----

void TfrmOptions::btnLanguageClick() {
  TPrefs& prefs = *frmMain->Prefs;
  QPixmap glyph;
  if (prefs.Language != 0) {
    prefs.Language = 0;
    glyph = GermanFlag;
  } else {
    prefs.Language = 1;
    glyph = EnglishFlag;
  }
  Locale->SetLanguage(prefs.Language);
  ApplyLanguageToMain(frmMain);
  ApplyLanguageToOptions(this);
  ui->btnLanguage->setIcon(glyph);
  // The hint of the old language goes; the last result stays, in the new
  // language when it was built from state.
  if (statusRender_)
    StatusTips->ShowResult(tw::Ui(statusRender_(*Locale)));
  else
    StatusTips->ShowResult(StatusTips->Result());
}

void TfrmOptions::imgLogoClick() {
  const QString url = QString::fromUtf8(tw::build::HomepageUrl);
  if (!QDesktopServices::openUrl(QUrl(url))) TellNoBrowser(this, url);
}

void TellNoBrowser(QWidget* parent, const QString& url) {
  const TLocale english;
  const TLocale& locale = frmMain && frmMain->Locale ? *frmMain->Locale : english;
  QMessageBox::warning(parent, QStringLiteral("Tidewell"),
                       tw::Ui(locale.GetText(TAddedText::NoBrowser)) + url);
}

void TfrmOptions::FitWidth() {
  // The widest captions and hints of both languages decide, so that the dialog
  // keeps one width and no hint is cut in the status bar.
  TLocale* const current = Locale;
  const QFontMetrics metrics(ui->stbStatus->font());
  const QMargins margins = layout()->contentsMargins();
  int width = 0;
  for (int language : {0, 1}) {
    TLocale probe;
    probe.SetLanguage(language);
    Locale = &probe;
    ApplyTexts(this);
    width = std::max(width, layout()->sizeHint().width());
    for (const QWidget* control : findChildren<QWidget*>()) {
      // The status bar keeps 6 pixels before a message and 12 after it.
      if (!control->statusTip().isEmpty())
        width = std::max(width, metrics.horizontalAdvance(control->statusTip()) + 18 +
                                    margins.left() + margins.right());
    }
  }
  Locale = current;
  ApplyTexts(this);
  // Never wider than the screen: what does not fit there wraps or is elided.
  if (const QScreen* shown = screen()) width = std::min(width, shown->availableGeometry().width());
  ui->stbStatus->setMinimumWidth(width - margins.left() - margins.right());
}

// ---- Server page ----

void TfrmOptions::FillServerBox() {
  const TPrefs& prefs = *frmMain->Prefs;
  TServerList& servers = *prefs.Servers;
  // The box shows the server the program synchronizes with: a Server found in
  // no entry joins the list, at the top, as the user's own. A hand-edited one
  // that no list line could hold (a ';' or a control character) stays out, or
  // it would come back split and be added again at every start: the box shows
  // it as it is, with why nothing asks it.
  ServerAsIs = !prefs.Server.empty() && servers.IndexOf(prefs.Server) < 0 &&
               CheckServerNameText(prefs.Server) != TNameFault::None;
  if (!prefs.Server.empty() && servers.IndexOf(prefs.Server) < 0 && !ServerAsIs) {
    auto* own = new TServer(prefs.Server);
    own->Location = frmMain->Locale->GetText(TAddedText::OwnServer);
    own->Own = true;
    servers.Insert(0, own);
  }
  ui->cbxServer->clear();
  int selected = 0;
  for (int i = 0; i < servers.Count(); ++i) {
    const TServer* server = servers.Get(i);
    ui->cbxServer->addItem(tw::Ui(PrintableText(server->Name)));
    if (server->Name == prefs.Server) selected = i;
  }
  if (ServerAsIs) {
    ui->cbxServer->setCurrentIndex(-1);
    ui->cbxServer->setEditText(tw::Ui(PrintableText(prefs.Server)));
    if (QLineEdit* edit = ui->cbxServer->lineEdit()) edit->setCursorPosition(0);  // its beginning
  } else if (servers.Count() > 0) {
    ui->cbxServer->setCurrentIndex(selected);
  }
  ShowLocation();
  UpdateTimeButtons();
}

void TfrmOptions::ShowLocation() {
  const TServerList& servers = *frmMain->Prefs->Servers;
  const int p = ui->cbxServer->currentIndex();
  if (p < 0 || p >= servers.Count()) {
    if (ServerAsIs)
      ui->lbLocation->setText(Text(TAddedText::NotAServerName));
    else
      ui->lbLocation->clear();
    return;
  }
  const TServer* server = servers.Get(p);
  // An own entry's location is shown in the language of the moment.
  ui->lbLocation->setText(server->Own ? Text(TAddedText::OwnServer)
                                      : tw::Ui(PrintableText(server->Location)));
}

QString TfrmOptions::ServerBoxToolTip() const {
  const QLineEdit* edit = ui->cbxServer->lineEdit();
  const QString name = ui->cbxServer->currentText();
  return edit && edit->fontMetrics().horizontalAdvance(name) > edit->width() ? name : QString();
}

void TfrmOptions::UpdateTimeButtons() {
  const bool any = ui->cbxServer->count() > 0 || ServerAsIs;
  ui->btnGetTime->setEnabled(any);
  ui->btnAdjust->setEnabled(any);
}

// ---- Texts ----

void ApplyLanguageToOptions(TfrmOptions* form) {
  TfrmOptions::ApplyTexts(form);
  if (form->ui->stbStatus->minimumWidth() == 0) form->FitWidth();
}

void TfrmOptions::ApplyTexts(TfrmOptions* form) {
  Ui::frmOptions& ui = *form->ui;
  auto text = [form](int id) { return form->Text(id); };
  const TLocale& table = form->Locale ? *form->Locale : *frmMain->Locale;
  auto added = [&table](TAddedText id) { return tw::Ui(table.GetText(id)); };
  form->setWindowTitle(text(12));
  ui.pctMain->setTabText(ui.pctMain->indexOf(ui.shtTime), text(10));
  ui.pctMain->setTabText(ui.pctMain->indexOf(ui.shtServer), text(11));
  ui.lbSysTimeStat->setText(text(15));
  ui.lbServerTimeStat->setText(text(16));
  form->ShowServerTime();
  ui.cbAutoStart->setText(text(18));
  ui.cbInterval->setText(text(19));
  ui.btnGetTime->setText(text(20));
  ui.btnAdjust->setText(text(21));
  ui.lbAvailStat->setText(text(40));
  ui.lbLocStat->setText(text(41));
  ui.btnDownload->setText(text(42));
  ui.btnTest->setText(text(43));
  ui.cbNts->setText(added(TAddedText::NtsOption));
  ui.btnImport->setText(added(TAddedText::ImportList));
  ui.lbSources->setText(added(TAddedText::SourcesOption));

  SetHint(ui.lbSysTimeStat, text(25));
  SetHint(ui.lbServerTimeStat, text(28));
  SetHint(ui.lbServerTime, text(28));
  SetHint(ui.cbAutoStart, text(31));
  SetHint(ui.cbInterval, text(32));
  SetHint(ui.edtIntervalH, text(33));
  SetHint(ui.edtIntervalM, text(34));
  SetHint(ui.btnGetTime, text(35));
  SetHint(ui.btnAdjust, text(36));
  SetHint(ui.lbAvailStat, text(45));
  SetHint(ui.cbxServer, text(45));
  SetHint(ui.lbLocStat, text(46));
  SetHint(ui.lbLocation, text(46));
  SetHint(ui.btnDownload, text(47));
  SetHint(ui.btnTest, text(48));
  SetHint(ui.imgLogo, text(50));
  SetHint(ui.btnLanguage, text(51));
  SetHint(ui.cbNts, added(TAddedText::NtsOptionHint));
  SetHint(ui.btnImport, added(TAddedText::ImportListHint));
  SetHint(ui.lbSources, added(TAddedText::SourcesOptionHint));
  SetHint(ui.edtSources, added(TAddedText::SourcesOptionHint));
  form->ShowDisplayState();
  form->ShowTimeService();
  form->ShowLocation();
  form->ShowHistoryTexts();
}
