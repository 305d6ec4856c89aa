#include "Hint.h"

#include <QEvent>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QWidget>

void SetHint(QWidget* control, const QString& hint) {
  const qsizetype bar = hint.indexOf(QLatin1Char('|'));
  control->setToolTip(bar < 0 ? hint : hint.left(bar));
  control->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

TStatusTipForwarder::TStatusTipForwarder(QWidget* window, QStatusBar* bar)
    : QObject(window), bar_(bar) {
  window->installEventFilter(this);
}

void TStatusTipForwarder::ShowResult(const QString& text) {
  result_ = text;
  bar_->showMessage(text);
}

bool TStatusTipForwarder::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    // An empty tip: the mouse left the control, the result comes back.
    const QString& tip = static_cast<QStatusTipEvent*>(event)->tip();
    bar_->showMessage(tip.isEmpty() ? result_ : tip);
    return true;
  }
  return QObject::eventFilter(watched, event);
}
