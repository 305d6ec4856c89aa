// The Options dialog's History page: the corrections of sync.log as a
// picture, the clock's drift in words and a one-line summary.
#include <QDateTime>
#include <QLabel>
#include <QStringList>
#include <QTabWidget>
#include <cmath>

#include "Options.h"
#include "app/Main.h"
#include "controls/HistoryPlot.h"
#include "controls/Text.h"
#include "net/Sntpsend.h"
#include "platform/LocalFormat.h"
#include "ui_Options.h"

namespace {

// The text with its "%s" mark (the first) replaced by value, put in as data.
QString Filled(QString text, const QString& value) {
  // Only the first "%s" is replaced, so a value that itself holds "%s" is never filled again; "a
  // %s b %s" with "x" gives "a x b %s", and a text without the mark comes back unchanged.
  const qsizetype at = text.indexOf(QStringLiteral("%s"));
  return at < 0 ? text : text.replace(at, 2, value);
}

// A UTC date-time as the local date-time of that moment (its own zone offset).
TDateTime LocalOf(TDateTime utc) { return utc + LocalDateTime(utc).offsetFromUtc() / 86400.0; }

}  // namespace

// The log is read again on every call, and History is replaced even when the read reports the file
// unreadable.
void TfrmOptions::ShowHistory() {
  History = ReadSyncHistory(frmMain->DataDir + "sync.log");
  ShowHistoryTexts();
}

void TfrmOptions::ShowHistoryTexts() {
  // Falls back to the main window's table when the dialog has no Locale of its own.
  const TLocale& table = Locale ? *Locale : *frmMain->Locale;
  auto added = [&table](TAddedText id) { return tw::Ui(table.GetText(id)); };
  ui->pctMain->setTabText(ui->pctMain->indexOf(ui->shtHistory), added(TAddedText::HistoryPage));
  // Two lines for the summary whatever its length, so the page never sizes the dialog.
  ui->lbHistorySummary->setFixedHeight(2 * ui->lbHistorySummary->fontMetrics().lineSpacing());
  // Before the log was read, only the tab text and the summary height are set.
  if (!History) return;

  THistoryPlot::TTexts texts;
  texts.Axis = added(TAddedText::HistoryAxis);
  texts.Stepped = added(TAddedText::HistoryStepped);
  texts.Slewed = added(TAddedText::HistorySlewed);
  texts.Failed = added(TAddedText::HistoryFailed);
  const QString point = added(TAddedText::HistoryDecimalPoint);
  // The decimal point is the first character of its table text, or '.' when that text is empty.
  texts.DecimalPoint = point.isEmpty() ? QLatin1Char('.') : point.front();
  texts.DateFormat = added(TAddedText::HistoryDateFormat);
  ui->pltHistory->SetTexts(texts);

  QString summary, drift;
  if (History->State == TSyncHistory::TState::Unreadable) {
    summary = Filled(added(TAddedText::HistoryUnreadable),
                     QString::fromStdString(frmMain->DataDir + "sync.log"));
    ui->pltHistory->SetMessage(summary);
  } else {
    const std::vector<TSyncLogEntry> recent = RecentHistory(History->Entries, GetUTTime());
    std::vector<THistoryPoint> points;
    std::vector<double> failures;
    // Entries without a failure become plot points; failed ones contribute only their time.
    for (const TSyncLogEntry& e : recent) {
      if (e.Failure.empty())
        points.push_back({e.When, e.Offset, e.Delay, e.Slewed});
      else
        failures.push_back(e.When);
    }
    // With neither points nor failures, the plot shows the empty-log text as its message instead
    // of a picture.
    if (points.empty() && failures.empty()) {
      summary = added(TAddedText::HistoryEmpty);
      ui->pltHistory->SetMessage(summary);
    } else {
      ui->pltHistory->SetHistory(points, failures);
      const std::optional<double> rate = EstimateDrift(recent);
      QString words = added(TAddedText::HistoryDriftUnknown);
      // A rate below 0.0005 in magnitude counts as steady: 0.0003 gives the steady text, while
      // -0.002 gives the loses text filled with its correction text.
      if (rate && std::abs(*rate) < 0.0005)
        words = added(TAddedText::HistorySteady);
      else if (rate)
        words = Filled(added(*rate > 0 ? TAddedText::HistoryGains : TAddedText::HistoryLoses),
                       CorrectionText(*rate, false, texts.DecimalPoint));
      // Without an estimate, the drift line shows the no-drift text, and the summary ends with the
      // drift-unknown words.
      drift =
          rate ? Filled(added(TAddedText::HistoryClock), words) : added(TAddedText::HistoryNoDrift);
      QStringList pieces;
      if (!points.empty()) {
        // The last step is the last successful entry in recent order; failures never count as
        // steps.
        const THistoryPoint& last = points.back();
        pieces << Filled(added(TAddedText::HistoryLastStep),
                         CorrectionText(last.Offset, true, texts.DecimalPoint) +
                             QStringLiteral(", ") +
                             QString::fromStdString(ClockText(LocalOf(last.When))));
      }
      pieces << Filled(added(TAddedText::HistorySteps), QString::number(points.size()));
      if (!failures.empty())
        pieces << Filled(added(TAddedText::HistoryFailures), QString::number(failures.size()));
      pieces << words;
      summary = pieces.join(QStringLiteral(" \u00B7 "));
    }
  }
  ui->lbDrift->setText(drift);
  // The drift label is hidden when drift stays empty, as it does for an unreadable or empty log.
  ui->lbDrift->setVisible(!drift.isEmpty());
  ui->lbHistorySummary->setText(summary);
  ui->pltHistory->setAccessibleName(summary);
  ui->pltHistory->setAccessibleDescription(summary);
}
