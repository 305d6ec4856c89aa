/*
 * Builds the About dialog from its form and wires its two links, its blinking icon and its worker.
 * The constructor must run before the language is applied, since ApplyLanguageToInfo writes into
 * the widgets that setupUi creates. After that, the timer swaps the icon on each tick, and the
 * newsletter link sends its mail through HandMailOver, which does its blocking work on the
 * dialog's own Worker.
 */
#include "Info.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QString>

#include "BuildSettings.h"
#include "app/Main.h"
#include "controls/Icons.h"
#include "controls/LinkLabel.h"
#include "controls/Text.h"
#include "dialogs/MailHandoff.h"
#include "dialogs/Options.h"
#include "locale/Locale.h"
#include "platform/Timer.h"
#include "platform/Worker.h"
#include "ui_Info.h"

namespace {

constexpr std::uint32_t kBlinkMs = 1500;
constexpr int kIconSize = 32;
// The same subject in every language: the maker's mail filter sorts by it.
constexpr const char* kNewsletterSubject = "Newsletter_bestellen";

}  // namespace

TfrmInfo::TfrmInfo(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui_frmInfo>()) {
  ui->setupUi(this);
  // Freezes the dialog at the size its design gives it.
  setFixedSize(size());
  setWindowModality(Qt::WindowModal);
  // Centred on the screen, not over the (hidden) main window.
  if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  ui->lbHomepage->SetLink(QString::fromUtf8(tw::build::HomepageUrl));
  // Called only when the URL parsed and QDesktopServices::openUrl started nothing.
  ui->lbHomepage->OnOpenFailed = [this](const QString& link) { TellNoBrowser(this, link); };
  // The design's click handler of lbNewsletter takes the place of the link's own.
  ui->lbNewsletter->OnClick = [this](QObject*) { lbNewsletterClick(); };
  connect(ui->btnOk, &QPushButton::clicked, this, &TfrmInfo::btnOkClick);

  // Both icons are read once here, so the blink ticks never reread the resources.
  AppIcon = AppIconFromResources();
  BusyIcon = BusyIconFromResources();
  ShowingBusyIcon = false;
  ShowIcon(AppIcon);

  // Runs the blink for the lifetime of the dialog. It is parented to the dialog and ends with it.
  Timer = new TTimer(this, kBlinkMs, true);
  Timer->setObjectName(QStringLiteral("Timer"));
  Timer->OnTimer = [this] { TimerTimer(); };
  Worker = new TWorker(this);
}

TfrmInfo::~TfrmInfo() = default;

void TfrmInfo::ShowIcon(const QIcon& icon) {
  ui->imgInfo->setPixmap(icon.pixmap(kIconSize, kIconSize));
}

void TfrmInfo::btnOkClick() { close(); }

void TfrmInfo::TimerTimer() {
  // Each tick shows the other icon, so an icon stays for one 1500 ms period.
  ShowingBusyIcon = !ShowingBusyIcon;
  ShowIcon(ShowingBusyIcon ? BusyIcon : AppIcon);
}

void TfrmInfo::lbNewsletterClick() {
  TMailMessage mail;
  mail.To = tw::build::NewsletterAddress;
  mail.Subject = kNewsletterSubject;
  const TLocale english;
  // Falls back to a default TLocale when there is no main window or no table.
  const TLocale& locale = frmMain && frmMain->Locale ? *frmMain->Locale : english;
  // The user's mail program shows it first; sendmail only when the user agrees.
  HandMailOver(this, locale, mail, [this](TMailWork work) { return Worker->Run(std::move(work)); });
}

void ApplyLanguageToInfo(TfrmInfo* dialog) {
  // Does nothing when there is no main window or it has no locale.
  if (frmMain && frmMain->Locale) ApplyLanguageToInfo(dialog, *frmMain->Locale);
}

void ApplyLanguageToInfo(TfrmInfo* dialog, const TLocale& locale) {
  dialog->setWindowTitle(tw::Ui(locale.GetText(95)));
  dialog->ui->lbCopy->setText(tw::Ui(locale.GetText(0)));
  dialog->ui->lbCopy2->setText(tw::Ui(locale.GetText(96)));
  dialog->ui->lbHomepage->setText(tw::Ui(locale.GetText(97)));
  dialog->ui->lbNewsletter->setText(tw::Ui(locale.GetText(98)));
}
