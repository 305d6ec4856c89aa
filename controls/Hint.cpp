#include "Hint.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>

namespace {
// The bar draws a message from 6 pixels in to 12 before its end.
constexpr int kMessageLeft = 6;
constexpr int kMessageMargins = 18;
}  // namespace

void SetHint(QWidget* control, const QString& hint) {
  const qsizetype bar = hint.indexOf(QLatin1Char('|'));
  control->setToolTip(bar < 0 ? hint : hint.left(bar));
  control->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

TStatusTipForwarder::TStatusTipForwarder(QWidget* window, QStatusBar* bar, QLabel* detail)
    : QObject(window), bar_(bar), detail_(detail) {
  window->installEventFilter(this);
  bar_->installEventFilter(this);
  if (detail_) {
    detail_->setTextFormat(Qt::PlainText);
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail_->hide();
  }
}

void TStatusTipForwarder::ShowResult(const QString& text) {
  result_ = text;
  bar_->showMessage(text);
  ShowDetail();
}

int TStatusTipForwarder::Room() const {
  // Before the window is shown the bar has its least width, which the window keeps.
  const int width = bar_->isVisible() ? bar_->width() : std::max(bar_->minimumWidth(), 1);
  return width - kMessageMargins;
}

bool TStatusTipForwarder::Fits(const QString& text) const {
  return QFontMetrics(bar_->font()).horizontalAdvance(text) <= Room();
}

void TStatusTipForwarder::ShowDetail() {
  if (!detail_) return;
  const bool whole = result_.isEmpty() || Fits(result_);
  detail_->setText(whole ? QString() : result_);
  detail_->setVisible(!whole);
}

bool TStatusTipForwarder::eventFilter(QObject* watched, QEvent* event) {
  if (watched == bar_) {
    if (event->type() == QEvent::Resize) ShowDetail();
    // A message wider than the bar is drawn cut with "...", and not at all
    // when it is the result that the detail label shows whole.
    const QString message = bar_->currentMessage();
    if (event->type() == QEvent::Paint && !message.isEmpty() && !Fits(message)) {
      QPainter painter(bar_);
      QStyleOption option;
      option.initFrom(bar_);
      bar_->style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, bar_);
      if (detail_ && message == result_) return true;
      const QRect room(kMessageLeft, 0, Room(), bar_->height());
      painter.setPen(bar_->palette().windowText().color());
      painter.drawText(room, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                       QFontMetrics(bar_->font()).elidedText(message, Qt::ElideRight, room.width()));
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
  if (event->type() == QEvent::StatusTip) {
    // An empty tip: the mouse left the control, the result comes back.
    const QString& tip = static_cast<QStatusTipEvent*>(event)->tip();
    bar_->showMessage(tip.isEmpty() ? result_ : tip);
    return true;
  }
  return QObject::eventFilter(watched, event);
}
