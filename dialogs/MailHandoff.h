// Handing a mail over for the user to see before it goes: to the user's own
// mail program, else as a mailto: URL to the desktop; only where neither
// takes it, and the user agrees in a question that shows address and subject,
// to the local mail system (sendmail). Says so when nothing could take it.
#pragma once

#include <QUrl>
#include <functional>
#include <optional>

#include "platform/Mail.h"

class QWidget;
class TCancel;
class TLocale;

// One blocking hand-off, run off the GUI thread.
using TMailWork = std::function<TMailResult(const TCancel&)>;
// Runs work off the GUI thread and waits for it, the dialog answering
// meanwhile; nullopt when the program is ending (then nothing more is shown).
using TMailRunner = std::function<std::optional<TMailResult>(TMailWork)>;

// message: Subject and Body in Windows-1252, To an address. The question and
// the notice are parented to parent, in locale's language. Returns once the
// message is handed over, declined or told about, or the program is ending.
void HandMailOver(QWidget* parent, const TLocale& locale, const TMailMessage& message,
                  const TMailRunner& run);

// Test seam: how a mailto: URL is opened (an empty function returns to
// QDesktopServices::openUrl).
void SetMailtoOpener(std::function<bool(const QUrl&)> open);
