/*
 * Hands a mail on through up to three routes in turn. First, the mail program is tried through the
 * caller's runner. Next, a mailto: URL is opened through the stored opener or QDesktopServices.
 * Last, after a yes, sendmail is used. If the runner returns nullopt, the function returns without
 * showing anything.
 */
#include "MailHandoff.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <string>

#include "controls/Text.h"
#include "locale/Locale.h"

namespace {

// Function-local static shared with SetMailtoOpener. While it is empty, OpenMailto uses
// QDesktopServices.
std::function<bool(const QUrl&)>& MailtoOpener() {
  static std::function<bool(const QUrl&)> open;
  return open;
}

bool OpenMailto(const QUrl& url) {
  const auto& open = MailtoOpener();
  return open ? open(url) : QDesktopServices::openUrl(url);
}

// "To: …" and "Subject: …" lines, so that the user sees where it would go.
std::string AddressLines(const TLocale& locale, const TMailMessage& message) {
  return std::string(locale.GetText(TAddedText::MailTo)) + message.To + "\n" +
         locale.GetText(TAddedText::MailSubject) + PrintableText(message.Subject);
}

}  // namespace

void SetMailtoOpener(std::function<bool(const QUrl&)> open) { MailtoOpener() = std::move(open); }

void HandMailOver(QWidget* parent, const TLocale& locale, const TMailMessage& message,
                  const TMailRunner& run) {
  TMailMessage forReview = message;
  // The mail program and the mailto: URL get UTF-8 text. The sendmail route below still receives
  // the original Windows-1252 message.
  forReview.Subject = Cp1252ToUtf8(message.Subject);
  forReview.Body = Cp1252ToUtf8(message.Body);
  const std::optional<TMailResult> opened =
      run([forReview](const TCancel& cancel) { return OpenInMailProgram(forReview, &cancel); });
  // Stops when the program is ending or the mail was sent. Any other result moves on to the
  // mailto: route.
  if (!opened || *opened == TMailResult::Sent) return;

  const std::string url = MailtoUrl(forReview);
  if (OpenMailto(QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode))) return;

  const QString title = QStringLiteral("Tidewell");
  if (HaveSendmail()) {
    const std::string question =
        locale.GetText(TAddedText::MailAskSendmail) + AddressLines(locale, message);
    // No is the default button. Any answer other than Yes, including closing the box, returns
    // without a notice.
    if (QMessageBox::question(parent, title, tw::Ui(question), QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes) {
      return;
    }
    const std::optional<TMailResult> sent =
        run([message](const TCancel& cancel) { return SendMail(message, &cancel); });
    // A failed send, like a missing sendmail, ends in the warning.
    if (!sent || *sent == TMailResult::Sent) return;
  }
  QMessageBox::warning(
      parent, title,
      tw::Ui(locale.GetText(TAddedText::MailNotHanded) + AddressLines(locale, message)));
}
