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

bool TStatusTipForwarder::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    bar_->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QObject::eventFilter(watched, event);
}
