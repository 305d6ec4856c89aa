// The Options dialog's server page: choosing the server, downloading a fresh
// server list, testing every server and reporting or deleting the ones that
// failed.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <initializer_list>
#include <memory>

#include "BuildSettings.h"
#include "Options.h"
#include "app/Main.h"
#include "controls/Hint.h"
#include "controls/Text.h"
#include "dialogs/MailHandoff.h"
#include "net/AgreedTime.h"
#include "net/Nts.h"
#include "net/ServerCheck.h"
#include "net/Sntpsend.h"
#include "net/SyncReason.h"
#include "platform/Http.h"
#include "platform/LocalFormat.h"
#include "platform/ServerName.h"
#include "ui_Options.h"

namespace {

// The caption of the dialog's message boxes.
const QString kBoxTitle = QStringLiteral("Tidewell");

// One item per list entry, in list order (item i stands for entry i).
void FillNames(QComboBox& box, const TServerList& servers) {
  box.clear();
  for (int i = 0; i < servers.Count(); ++i)
    box.addItem(tw::Ui(PrintableText(servers.Get(i)->Name)));
}

// The error box's text for a download that brought no list: the HTTP status
// when one came, else the plain reason.
std::string DownloadFailureText(const TLocale& locale, const THTTPSend& http) {
  if (http.Error == THttpError::TooLarge) return locale.GetText(TAddedText::DownloadTooLarge);
  // A 200 counts only with the whole body: a cut-off list must not replace the old one.
  if (http.ResultCode == 200 && http.Error == THttpError::Transfer)
    return locale.GetText(TAddedText::DownloadCut);
  switch (http.Failure) {
    case THttpFailure::Refused:
      return locale.GetText(TAddedText::DownloadRefused);
    case THttpFailure::TimedOut:
      return locale.GetText(TAddedText::DownloadTimedOut);
    case THttpFailure::NameNotFound:
      return locale.GetText(TAddedText::DownloadNameNotFound);
    case THttpFailure::NoAnswer:
      return locale.GetText(TAddedText::DownloadNoAnswer);
    case THttpFailure::Other:
      return locale.GetText(TAddedText::DownloadFailed) + PrintableText(http.ErrorText);
    case THttpFailure::None:
      break;
  }
  // A request that was never tried (a bad URL, no libcurl) has libcurl's or our words.
  if (http.Error == THttpError::BadUrl || http.Error == THttpError::NoLibrary)
    return locale.GetText(TAddedText::DownloadFailed) + PrintableText(http.ErrorText);
  return FormatU(locale.GetText(67), static_cast<unsigned>(http.ResultCode));
}

}  // namespace

void TfrmOptions::ConnectServerPage() {
  // The box takes a typed name. Nothing typed goes into the box by itself and
  // no completion turns a typed name into an entry's.
  ui->cbxServer->setEditable(true);
  ui->cbxServer->setInsertPolicy(QComboBox::NoInsert);
  ui->cbxServer->setCompleter(nullptr);
  ui->cbxServer->lineEdit()->setMaxLength(static_cast<int>(kMaxServerNameLength) + 1);
  RestoreBoxText();  // a Server shown as it is: the box was filled before it took text
  // Enter and leaving the box confirm (eventFilter).
  ui->cbxServer->installEventFilter(this);
  ui->cbxServer->lineEdit()->installEventFilter(this);
  // activated: a choice of the user (mouse, keyboard or wheel), never a refill.
  connect(ui->cbxServer, &QComboBox::activated, this, [this] { cbxServerSelect(); });
  connect(ui->btnDownload, &QPushButton::clicked, this, &TfrmOptions::btnDownloadClick);
  connect(ui->btnTest, &QPushButton::clicked, this, &TfrmOptions::btnTestClick);
  connect(ui->btnImport, &QPushButton::clicked, this, &TfrmOptions::btnImportClick);
}

void TfrmOptions::cbxServerSelect() {
  TPrefs& prefs = *frmMain->Prefs;
  const int p = ui->cbxServer->currentIndex();
  if (p < 0 || p >= prefs.Servers->Count()) return;
  prefs.Server = prefs.Servers->Get(p)->Name;
  ServerAsIs = false;
  ShowLocation();
}

void TfrmOptions::RestoreBoxText() {
  const int p = ui->cbxServer->currentIndex();
  if (p < 0 && ServerAsIs) {
    ui->cbxServer->setEditText(tw::Ui(PrintableText(frmMain->Prefs->Server)));
    ui->cbxServer->lineEdit()->setCursorPosition(0);  // its beginning
  } else {
    ui->cbxServer->setEditText(p >= 0 ? ui->cbxServer->itemText(p) : QString());
  }
}

void TfrmOptions::cbxServerConfirm() {
  if (confirming_) return;
  confirming_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{confirming_};

  TPrefs& prefs = *frmMain->Prefs;
  TServerList& servers = *prefs.Servers;
  const std::string typed = tw::Ansi(ui->cbxServer->currentText().trimmed());
  const int current = ui->cbxServer->currentIndex();
  if (current >= 0 && current < servers.Count() && servers.Get(current)->Name == typed) {
    RestoreBoxText();  // the selected entry itself (perhaps with blanks around it)
    return;
  }
  if (const int index = servers.IndexOf(typed); index >= 0) {
    ui->cbxServer->setCurrentIndex(index);
    cbxServerSelect();
    return;
  }
  // An emptied box names nothing: the selection stays as it was.
  if (typed.empty()) {
    RestoreBoxText();
    return;
  }
  TServerAddress address;
  if (ParseServerName(typed, address) != TNameFault::None) {
    RestoreBoxText();
    ShowStatusFor(TableText(TAddedText::BadServerName));
    return;
  }

  std::optional<bool> answered;
  {
    std::string status;
    TBusy busy(*this, Locale->GetText(55), Locale->CopyText(56, status) + typed);
    answered = AskServer(typed);
  }
  if (!answered) return;  // the program is ending
  if (!*answered) {
    RestoreBoxText();
    ShowStatusFor(AskedFailureStatus(59));
    return;
  }
  auto* own = new TServer(typed);  // a checked name has no ';'
  own->Location = Locale->GetText(TAddedText::OwnServer);
  own->Own = true;
  servers.Insert(0, own);
  prefs.Server = typed;
  FillServerBox();
  ShowStatusFor(TableText(58));
}

// ---- The list download ----

void TfrmOptions::btnDownloadClick() {
  // On a metered connection the list's download waits for the user's word.
  if (frmMain->ConnectionMetered && frmMain->ConnectionMetered() &&
      QMessageBox::question(this, kBoxTitle, tw::Ui(Locale->GetText(TAddedText::DownloadMetered)),
                            QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  TBusy busy(*this, Locale->GetText(65), Locale->GetText(66));
  const std::string url = ListUrl.empty() ? std::string(tw::build::ListUrl) : ListUrl;
  const std::optional<THTTPSend> done = Wait([url, timeout = ListTimeout](const TCancel& cancel) {
    THTTPSend request;
    request.Cancel = &cancel;
    request.StallTimeout = request.TotalTimeout = timeout;
    request.HTTPMethod("GET", url);
    request.Cancel = nullptr;
    return request;
  });
  if (!done) return;
  const THTTPSend& http = *done;
  if (http.ResultCode == 200 && http.Error == THttpError::None) {
    TakeList(http.Document, false);
    return;
  }
  // The progress text goes: the status bar must not say it is still loading.
  ShowStatusFor(TableText(TAddedText::DownloadFailedStatus));
  QMessageBox::critical(this, kBoxTitle, tw::Ui(DownloadFailureText(*Locale, http)));
}

void TfrmOptions::btnImportClick() {
  const QString path = PickListFile
                           ? PickListFile()
                           : QFileDialog::getOpenFileName(this, Text(TAddedText::ImportListTitle));
  if (path.isEmpty()) return;
  QFile file(path);
  std::string text;
  bool read = file.open(QIODevice::ReadOnly);
  if (read) {
    // One byte past the bound tells a file that is too large.
    const QByteArray bytes = file.read(static_cast<qint64>(THTTPSend::MaxBody) + 1);
    read = file.error() == QFileDevice::NoError;
    text = bytes.toStdString();
  }
  if (!read || text.size() > THTTPSend::MaxBody) {
    ShowStatusFor(TableText(TAddedText::DownloadFailedStatus));
    if (!read) {
      QMessageBox::critical(this, kBoxTitle,
                            Text(TAddedText::ImportUnreadable) + QDir::toNativeSeparators(path));
    } else {
      QMessageBox::critical(this, kBoxTitle, Text(TAddedText::ImportTooLarge));
    }
    return;
  }
  TakeList(text, true);
}

void TfrmOptions::TakeList(const std::string& text, bool imported) {
  // A portal's log-in page or an empty answer must not wipe the user's list.
  std::vector<TServer> taken;
  const TListCheck check = ParseDownloadedList(text, taken);
  if (check != TListCheck::Ok) {
    const bool none = check == TListCheck::NoServers;
    ShowStatusFor(TableText(TAddedText::DownloadFailedStatus));
    QMessageBox::critical(
        this, kBoxTitle,
        Text(imported ? (none ? TAddedText::ImportNoServers : TAddedText::ImportNotAList)
                      : (none ? TAddedText::DownloadNoServers : TAddedText::DownloadNotAList)));
    return;
  }
  TServerList& servers = *frmMain->Prefs->Servers;
  const auto found = static_cast<unsigned>(taken.size());
  servers.TakeDownload(std::move(taken));  // the user's own entries stay
  FillServerBox();  // exact match with Server, the last of several, else the first
  ShowStatusFor(TableText(68));
  const std::string done =
      imported ? std::string(Locale->GetText(TAddedText::ImportDone)) : Locale->GetText(69);
  QMessageBox::information(this, kBoxTitle, tw::Ui(FormatU(done, found)));
}

// ---- The server test ----

namespace {

// The frame of the server test: like TBusy, but the dialog stays able to take
// a stop. Every control is disabled but the Test button, which becomes the
// Cancel button, and the status bar; Escape and the close box reach reject().
class TTestFrame {
 public:
  TTestFrame(TfrmOptions& form, const TLocale& locale) : form_(form) {
    Ui::frmOptions& ui = *form.ui;
    DisableAllBut(&form, {ui.btnTest, ui.stbStatus});
    caption_ = ui.btnTest->text();
    hint_ = ui.btnTest->toolTip() + QLatin1Char('|') + ui.btnTest->statusTip();
    ui.btnTest->setText(tw::Ui(locale.GetText(TAddedText::TestStop)));
    SetHint(ui.btnTest, tw::Ui(locale.GetText(TAddedText::TestStopHint)));
    form.setCursor(Qt::BusyCursor);
    frmMain->UpdateTrayIcon(true, locale.GetText(70));
  }
  ~TTestFrame() {
    frmMain->UpdateTrayIcon(false, std::string());
    form_.unsetCursor();
    form_.ui->btnTest->setText(caption_);
    SetHint(form_.ui->btnTest, hint_);
    for (QWidget* w : disabled_) {
      if (w) w->setEnabled(true);
    }
  }
  TTestFrame(const TTestFrame&) = delete;
  TTestFrame& operator=(const TTestFrame&) = delete;

 private:
  // Disables the children of parent that hold none of keep, and goes into
  // those that do.
  void DisableAllBut(QWidget* parent, std::initializer_list<QWidget*> keep) {
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->isWindow()) continue;
      bool holds = false, kept = false;
      for (QWidget* k : keep) {
        kept = kept || child == k;
        holds = holds || child->isAncestorOf(k);
      }
      if (kept) continue;
      if (holds) {
        DisableAllBut(child, keep);
      } else if (child->isEnabled()) {
        child->setEnabled(false);
        disabled_.emplace_back(child);
      }
    }
  }

  TfrmOptions& form_;
  QString caption_, hint_;
  std::vector<QPointer<QWidget>> disabled_;
};

// A message box over the dialog that leaves the tray icon its clicks.
void ShowInformation(QWidget* parent, const std::string& text) {
  QMessageBox box(QMessageBox::Information, kBoxTitle, tw::Ui(text), QMessageBox::Ok, parent);
  box.setDefaultButton(QMessageBox::Ok);
  box.setWindowModality(Qt::WindowModal);
  box.exec();
}

bool AskYesNo(QWidget* parent, const std::string& text, QMessageBox::StandardButton byDefault) {
  QMessageBox box(QMessageBox::Question, kBoxTitle, tw::Ui(text),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(byDefault);
  box.setWindowModality(Qt::WindowModal);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

TServerTestReport BuildServerTestReport(const TLocale& locale, const std::vector<std::string>& names,
                                        const std::vector<TServerCheck>& checks, bool stopped) {
  TServerTestReport report;
  std::vector<std::size_t> silent, noTime, withoutNts;
  std::size_t tested = 0, answered = 0, echoed = 0;
  for (std::size_t i = 0; i < checks.size() && i < names.size(); ++i) {
    const TServerCheck& c = checks[i];
    if (!c.Done) continue;
    ++tested;
    if (c.Answered) ++answered;
    if (c.Echoed) ++echoed;
    if (!c.Answered) {
      (c.Echoed ? noTime : silent).push_back(i);
      report.Failed.push_back(names[i]);
    }
    // Among those that give the time: the others are listed for that already.
    if (c.Answered && c.NtsAsked && c.Nts != TNtsFailure::None) withoutNts.push_back(i);
  }
  auto count = [](std::size_t n) { return static_cast<unsigned>(n); };
  // Names are appended to the texts as they stand: they are data, never a format.
  auto list = [&](const std::vector<std::size_t>& which, bool nts) {
    std::string lines;
    for (const std::size_t i : which) {
      const std::string why = nts ? NtsFailureText(locale, checks[i].Nts)
                                  : SyncFailureText(locale, checks[i].Failure, std::string());
      lines += WithReason(PrintableText(names[i]), why) + "\n";
    }
    return lines;
  };
  std::string& text = report.Text;
  if (stopped)
    text = FormatU(locale.GetText(TAddedText::TestStopped), count(tested), count(names.size()));
  if (tested == 0) {
    report.Kind = TServerTestReport::Nothing;
    if (!stopped) text = locale.GetText(TAddedText::TestNothingToTest);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return report;
  }
  if (answered == 0) {
    // Most likely offline (or time queries are blocked): nothing is offered for deletion.
    report.Kind = TServerTestReport::AllFailed;
    report.Failed.clear();
    text += FormatU(locale.GetText(TAddedText::TestAllFailed), count(tested));
    if (echoed > 0) text += FormatU(locale.GetText(TAddedText::TestAllFailedPing), count(echoed));
    return report;
  }
  std::string nts;
  if (!withoutNts.empty())
    nts = std::string(locale.GetText(TAddedText::TestWithoutNts)) + list(withoutNts, true);
  // Servers whose time disagrees with most of the others' (never deleted: the user may pick another).
  std::vector<TSourceAnswer> times;
  std::vector<std::size_t> timeIndex;
  for (std::size_t i = 0; i < checks.size() && i < names.size(); ++i) {
    const TServerCheck& c = checks[i];
    if (!c.Done || !c.Answered) continue;
    times.push_back(SourceOfSample(names[i], c.Sample, false));
    timeIndex.push_back(i);
  }
  std::string off;
  for (const TOutlier& o : DisagreeingServers(times, false)) {
    off += WithReason(PrintableText(names[timeIndex[o.Index]]),
                      FillText(locale.GetText(TAddedText::AgreeTestDisagrees),
                               OffsetText(locale, o.Off))) +
           "\n";
  }
  if (report.Failed.empty()) {
    report.Kind = TServerTestReport::AllAnswered;
    text += locale.GetText(80);
    if (!off.empty()) text += "\n\n" + off;
    if (!nts.empty()) text += "\n\n" + nts;
    return report;
  }
  report.Kind = TServerTestReport::SomeFailed;
  if (!silent.empty()) {
    text += silent.size() == 1 ? std::string(locale.GetText(74))
                               : FormatU(locale.GetText(75), count(silent.size()));
    text += list(silent, false);
  }
  if (!noTime.empty()) {
    if (!silent.empty()) text += "\n";
    text += noTime.size() == 1
                ? std::string(locale.GetText(TAddedText::TestNoTimeOne))
                : FormatU(locale.GetText(TAddedText::TestNoTimeMany), count(noTime.size()));
    text += list(noTime, false);
  }
  if (!off.empty()) text += "\n" + off;
  if (!nts.empty()) text += "\n" + nts;
  text += locale.GetText(76);
  return report;
}

void TfrmOptions::btnTestClick() {
  // While the test runs the button is its Cancel button.
  if (testRunning_) {
    StopServerTest();
    return;
  }
  TServerList& servers = *frmMain->Prefs->Servers;
  TServerCheckPlan plan;
  for (int i = 0; i < servers.Count(); ++i) plan.Names.push_back(servers.Get(i)->Name);
  plan.Query = Ask;
  plan.Nts = frmMain->Prefs->Nts;
  const std::size_t n = plan.Names.size();
  if (n == 0) {
    ShowInformation(this, Locale->GetText(TAddedText::TestNothingToTest));
    return;
  }

  // The pool's threads put what they find into the record; the dialog reads it.
  const auto record = std::make_shared<TServerCheckRecord>(n);
  bool stopped = false;
  {
    const TTestFrame frame(*this, *Locale);
    struct Running {
      bool& flag;
      ~Running() { flag = false; }
    } running{testRunning_ = true};
    std::size_t shown = 0;
    auto progress = [&] {
      ShowStatus(FormatU(Locale->GetText(TAddedText::TestProgress), static_cast<unsigned>(shown),
                         static_cast<unsigned>(n)));
    };
    progress();
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
      if (const std::size_t done = record->DoneCount(); done != shown) {
        shown = done;
        progress();
      }
    });
    poll.start(100);
    const auto ended = Worker->Run([plan, record](const TCancel& cancel) {
      CheckServers(plan, *record, &cancel);
      return true;
    });
    if (EndHasBegun()) return;  // the program is ending: nothing more is shown
    stopped = !ended.has_value();
  }
  ShowStatusFor(TableText(73));

  const std::vector<TServerCheck> checks = record->Snapshot();
  // Each entry keeps what this test found (the list cannot change meanwhile;
  // the names are checked all the same).
  for (std::size_t i = 0; i < n && i < static_cast<std::size_t>(servers.Count()); ++i) {
    TServer& server = *servers.Get(static_cast<int>(i));
    const TServerCheck& c = checks[i];
    if (!c.Done || server.Name != plan.Names[i]) continue;
    server.Verdict = c.Answered ? TServerVerdict::Answered
                     : c.Echoed ? TServerVerdict::NoTime
                                : TServerVerdict::Silent;
    if (c.NtsAsked) server.OffersNts = c.Nts == TNtsFailure::None;
  }

  const TServerTestReport report = BuildServerTestReport(*Locale, plan.Names, checks, stopped);
  if (report.Kind != TServerTestReport::SomeFailed) {
    ShowInformation(this, report.Text);
    return;
  }
  const std::vector<std::string>& failed = report.Failed;
  const std::string question = Locale->GetText(77);
  switch (AskReportAction(report.Text + question)) {
    case TReportAction::Notify:
      SendServerReport(failed);
      break;
    case TReportAction::Delete:
      DeleteReported(failed);
      break;
    case TReportAction::Both:
      SendServerReport(failed);
      DeleteReported(failed);
      break;
    case TReportAction::Abort:
      break;
    case TReportAction::Unavailable: {
      auto ask = [this](const std::string& text) {
        return !EndHasBegun() && AskYesNo(this, text, QMessageBox::Yes);
      };
      if (ask(report.Text + Locale->GetText(78))) SendServerReport(failed);
      if (ask(question + Locale->GetText(79))) DeleteReported(failed);
      break;
    }
  }
}

void TfrmOptions::StopServerTest() {
  if (testRunning_ && Worker->Busy()) Worker->Cancel();
}

void TfrmOptions::reject() {
  // Escape and the close box stop a running test, which then reports; the
  // end of the program closes the dialog as always.
  if (testRunning_ && !EndHasBegun()) {
    StopServerTest();
    return;
  }
  QDialog::reject();
}

void TfrmOptions::DeleteReported(const std::vector<std::string>& names) {
  // Would anything be left? Each name takes the first entry of that name.
  std::vector<std::string> left;
  const TServerList& servers = *frmMain->Prefs->Servers;
  for (int i = 0; i < servers.Count(); ++i) left.push_back(servers.Get(i)->Name);
  for (const std::string& name : names) {
    if (const auto it = std::find(left.begin(), left.end(), name); it != left.end()) left.erase(it);
  }
  if (left.empty() && servers.Count() > 0 &&
      (EndHasBegun() ||
       !AskYesNo(this, Locale->GetText(TAddedText::TestDeleteAll), QMessageBox::No))) {
    return;
  }
  DeleteServers(names);
}

TReportAction TfrmOptions::AskReportAction(const std::string& message) {
  QMessageBox box(QMessageBox::Question, kBoxTitle, tw::Ui(message), QMessageBox::NoButton, this);
  // Buttons of one role keep the order they are added in under every platform
  // layout; standard buttons would be reordered (Yes, OK, No, Cancel or reversed).
  struct Choice {
    const char* name;
    int text;
    TReportAction action;
    QPushButton* button;
  } choices[] = {
      {"Yes", 90, TReportAction::Notify, nullptr},
      {"No", 91, TReportAction::Delete, nullptr},
      {"OK", 92, TReportAction::Both, nullptr},
      {"Cancel", 93, TReportAction::Abort, nullptr},
  };
  for (Choice& c : choices) {
    c.button = box.addButton(Text(c.text), QMessageBox::ActionRole);
    if (!c.button) return TReportAction::Unavailable;
    c.button->setObjectName(QString::fromLatin1(c.name));
  }
  box.setDefaultButton(choices[2].button);  // Enter: Both
  box.setEscapeButton(choices[3].button);   // Esc and the close box: Abort
  box.setWindowModality(Qt::WindowModal);   // the tray icon keeps its clicks
  box.exec();
  const QAbstractButton* clicked = box.clickedButton();
  for (const Choice& c : choices) {
    if (clicked && clicked == c.button) return c.action;
  }
  return TReportAction::Unavailable;
}

void TfrmOptions::SendServerReport(const std::vector<std::string>& names) {
  TBusy busy(*this, Locale->GetText(85), Locale->GetText(86));
  TMailMessage mail;
  mail.To = tw::build::SupportAddress;
  mail.Subject = Locale->GetText(87);
  mail.Body = Locale->GetText(88);
  for (const std::string& name : names) mail.Body += PrintableText(name) + "\r\n";
  mail.Body += "\n\n" + Utf8ToCp1252(ClockText(LocalNow())) + "\n";
  // The user's mail program shows it first; sendmail only when the user agrees.
  HandMailOver(this, *Locale, mail, [this](TMailWork work) { return Wait(std::move(work)); });
}

void TfrmOptions::DeleteServers(const std::vector<std::string>& names) {
  TPrefs& prefs = *frmMain->Prefs;
  TServerList& servers = *prefs.Servers;
  for (const std::string& name : names) {
    const int index = servers.IndexOf(name);
    if (index >= 0) servers.Delete(index);
  }
  FillNames(*ui->cbxServer, servers);
  const int found =
      ui->cbxServer->findText(tw::Ui(PrintableText(prefs.Server)), Qt::MatchFixedString);
  int selected = found;
  if (found < 0 && servers.Count() > 0) {
    selected = 0;
    prefs.Server = servers.Get(0)->Name;
  }
  // With no server left, Server keeps its value and the box stays empty.
  if (selected >= 0) ui->cbxServer->setCurrentIndex(selected);
  ShowLocation();
  UpdateTimeButtons();
}
