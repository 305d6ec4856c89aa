// The Options dialog's server page: choosing the server, downloading a fresh
// server list, testing every server and reporting or deleting the ones that
// failed.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "BuildSettings.h"
#include "Options.h"
#include "app/Main.h"
#include "controls/Text.h"
#include "net/AgreedTime.h"
#include "net/Nts.h"
#include "net/Sntpsend.h"
#include "net/SyncReason.h"
#include "platform/Http.h"
#include "platform/LocalFormat.h"
#include "platform/Mail.h"
#include "platform/Ping.h"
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

}  // namespace

void TfrmOptions::ConnectServerPage() {
  // The box takes a typed name. Nothing typed goes into the box by itself and
  // no completion turns a typed name into an entry's.
  ui->cbxServer->setEditable(true);
  ui->cbxServer->setInsertPolicy(QComboBox::NoInsert);
  ui->cbxServer->setCompleter(nullptr);
  ui->cbxServer->lineEdit()->setMaxLength(static_cast<int>(kMaxServerNameLength) + 1);
  // Enter and leaving the box confirm (eventFilter).
  ui->cbxServer->installEventFilter(this);
  ui->cbxServer->lineEdit()->installEventFilter(this);
  // activated: a choice of the user (mouse, keyboard or wheel), never a refill.
  connect(ui->cbxServer, &QComboBox::activated, this, [this] { cbxServerSelect(); });
  connect(ui->btnDownload, &QPushButton::clicked, this, &TfrmOptions::btnDownloadClick);
  connect(ui->btnTest, &QPushButton::clicked, this, &TfrmOptions::btnTestClick);
}

void TfrmOptions::cbxServerSelect() {
  TPrefs& prefs = *frmMain->Prefs;
  const int p = ui->cbxServer->currentIndex();
  if (p < 0 || p >= prefs.Servers->Count()) return;
  prefs.Server = prefs.Servers->Get(p)->Name;
  ShowLocation();
}

void TfrmOptions::RestoreBoxText() {
  const int p = ui->cbxServer->currentIndex();
  ui->cbxServer->setEditText(p >= 0 ? ui->cbxServer->itemText(p) : QString());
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
    ShowStatus(Locale->GetText(TAddedText::BadServerName));
    return;
  }

  std::optional<bool> answered;
  {
    std::string status;
    TBusy busy(*this, Locale->GetText(55), Locale->CopyText(56, status) + typed);
    answered = AskServer(typed, false);
  }
  if (!answered) return;  // the program is ending
  if (!*answered) {
    RestoreBoxText();
    ShowStatus(WithReason(Locale->GetText(59), AskedWhy));
    return;
  }
  auto* own = new TServer(typed);  // a checked name has no ';'
  own->Location = Locale->GetText(TAddedText::OwnServer);
  own->Own = true;
  servers.Insert(0, own);
  prefs.Server = typed;
  FillServerBox();
  ShowStatus(Locale->GetText(58));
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
  const std::optional<THTTPSend> done = Wait([url](const TCancel& cancel) {
    THTTPSend request;
    request.Cancel = &cancel;
    request.HTTPMethod("GET", url);
    request.Cancel = nullptr;
    return request;
  });
  if (!done) return;
  const THTTPSend& http = *done;

  if (http.Error == THttpError::TooLarge) {
    // Far beyond any real list: keep the user's list rather than risk memory.
    QMessageBox::critical(this, kBoxTitle, tw::Ui(Locale->GetText(TAddedText::DownloadTooLarge)));
    return;
  }
  // A 200 counts only with the whole body: a cut-off list must not replace the old one.
  if (http.ResultCode == 200 && http.Error == THttpError::Transfer) {
    QMessageBox::critical(this, kBoxTitle, tw::Ui(Locale->GetText(TAddedText::DownloadCut)));
    return;
  }
  if (http.ResultCode != 200 || http.Error != THttpError::None) {
    QMessageBox::critical(
        this, kBoxTitle,
        tw::Ui(FormatU(Locale->GetText(67), static_cast<unsigned>(http.ResultCode))));
    return;
  }
  // A portal's log-in page or an empty answer must not wipe the user's list.
  std::vector<TServer> downloaded;
  const TListCheck check = ParseDownloadedList(http.Document, downloaded);
  if (check != TListCheck::Ok) {
    QMessageBox::critical(
        this, kBoxTitle,
        tw::Ui(Locale->GetText(check == TListCheck::NoServers ? TAddedText::DownloadNoServers
                                                              : TAddedText::DownloadNotAList)));
    return;
  }

  TServerList& servers = *frmMain->Prefs->Servers;
  const auto found = downloaded.size();
  servers.TakeDownload(std::move(downloaded));  // the user's own entries stay
  FillServerBox();  // exact match with Server, the last of several, else the first
  ShowStatus(Locale->GetText(68));
  QMessageBox::information(this, kBoxTitle,
                           tw::Ui(FormatU(Locale->GetText(69), static_cast<unsigned>(found))));
}

// ---- The server test ----

void TfrmOptions::btnTestClick() {
  TBusy busy(*this, Locale->GetText(70), tw::Ansi(ui->stbStatus->currentMessage()));
  const TServerList& servers = *frmMain->Prefs->Servers;
  std::vector<std::string> failed;
  std::vector<std::string> reasons;  // why each failed server gave no time
  std::string ntsReport;
  std::vector<TSourceAnswer> times;  // the sound answers, weighed against each other at the end
  const int n = servers.Count();

  // Names are appended to the texts as they stand: they are data, never a format.
  for (int i = 0; i < n && i < servers.Count(); ++i) {
    const std::string name = servers.Get(i)->Name;
    ShowStatus(
        FormatU(Locale->GetText(71), static_cast<unsigned>(i + 1), static_cast<unsigned>(n)) +
        PrintableText(name) + ")");
    const std::optional<bool> answered = AskServer(name, false);
    if (!answered) return;
    if (*answered) times.push_back(AskedSource);
    if (!*answered) {
      failed.push_back(name);
      reasons.push_back(AskedWhy);
    }
    if (frmMain->Prefs->Nts) {
      // Whether it offers authenticated time: one key exchange, kept for the next sync.
      const std::optional<TNtsFailure> offered =
          Wait([name, timeout = Ask.Timeout](const TCancel& cancel) {
            TNtsClient nts;
            nts.TargetHost = name;
            nts.Timeout = timeout;
            nts.Cancel = &cancel;
            return nts.KeyExchange();
          });
      if (!offered) return;
      ntsReport += PrintableText(name) + ": " +
                   (*offered == TNtsFailure::None ? Locale->GetText(TAddedText::NtsOffered)
                                                  : NtsFailureText(*Locale, *offered)) +
                   "\n";
    }
  }

  // The re-check walks the failures backward while its count goes upward.
  const auto f = static_cast<unsigned>(failed.size());
  for (int k = static_cast<int>(f) - 1; k >= 0; --k) {
    ShowStatus(FormatU(Locale->GetText(72), f - static_cast<unsigned>(k), f) +
               PrintableText(failed[k]) + ")");
    // A name's ":port" is no part of the host that is pinged.
    const std::string host = QueryAddress(failed[k], std::string()).Host;
    const std::optional<bool> echoed = Wait([host](const TCancel& cancel) {
      TPINGSend ping;
      ping.Cancel = &cancel;
      return ping.Ping(host);
    });
    if (!echoed) return;
    if (*echoed) {
      failed.erase(failed.begin() + k);
      reasons.erase(reasons.begin() + k);
    }
  }
  ShowStatus(Locale->GetText(73));
  // Servers whose time disagrees with most of the others'.
  std::string offReport;
  for (const TOutlier& off : DisagreeingServers(times, frmMain->Prefs->Nts)) {
    offReport += PrintableText(times[off.Index].Server) + ": " +
                 FillText(Locale->GetText(TAddedText::AgreeTestDisagrees), OffsetText(*Locale, off.Off)) +
                 "\n";
  }
  if (!offReport.empty()) QMessageBox::information(this, kBoxTitle, tw::Ui(offReport));
  if (!ntsReport.empty()) {
    QMessageBox::information(this, kBoxTitle,
                             tw::Ui(Locale->GetText(TAddedText::NtsTestResults) + ntsReport));
  }

  if (failed.empty()) {
    QMessageBox::information(this, kBoxTitle, tw::Ui(Locale->GetText(80)));
    return;
  }
  std::string report = failed.size() == 1
                           ? std::string(Locale->GetText(74))
                           : FormatU(Locale->GetText(75), static_cast<unsigned>(failed.size()));
  for (std::size_t i = 0; i < failed.size(); ++i)
    report += WithReason(PrintableText(failed[i]), reasons[i]) + "\n";
  report += Locale->GetText(76);
  const std::string question = Locale->GetText(77);

  switch (AskReportAction(report + question)) {
    case TReportAction::Notify:
      SendServerReport(failed);
      break;
    case TReportAction::Delete:
      DeleteServers(failed);
      break;
    case TReportAction::Both:
      SendServerReport(failed);
      DeleteServers(failed);
      break;
    case TReportAction::Abort:
      break;
    case TReportAction::Unavailable: {
      auto ask = [this](const std::string& text) {
        return !EndHasBegun() && QMessageBox::question(this, kBoxTitle, tw::Ui(text),
                                                       QMessageBox::Yes | QMessageBox::No,
                                                       QMessageBox::Yes) == QMessageBox::Yes;
      };
      if (ask(report + Locale->GetText(78))) SendServerReport(failed);
      if (ask(question + Locale->GetText(79))) DeleteServers(failed);
      break;
    }
  }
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
  // No mail program, a refusal or a failure: nothing is shown.
  Wait([mail](const TCancel& cancel) { return SendMail(mail, &cancel); });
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
