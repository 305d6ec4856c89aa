/*
 * Draws a plain-text label cut to its contents width. Elided compares the text's full advance with
 * contentsRect, and both paintEvent and the tooltip event branch on it, falling back to QLabel
 * when the text fits. The size hints let the layout shrink the label to zero width while keeping
 * one line's height.
 */
#include "ElidedLabel.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

TElidedLabel::TElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  // The ignored horizontal policy lets the layout give any width, which is what makes eliding
  // needed.
  setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

bool TElidedLabel::Elided() const {
  return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QString TElidedLabel::ShownToolTip() const { return Elided() ? text() : toolTip(); }

// With an average character width of 7 px the hint is at most 140 px, however long the text.
QSize TElidedLabel::sizeHint() const {
  // As high as one line, and no wider than a short text: the layout decides.
  return {std::min(QLabel::sizeHint().width(), fontMetrics().averageCharWidth() * 20),
          QLabel::sizeHint().height()};
}

QSize TElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

bool TElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && Elided()) {
    auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), text(), this);
    return true;
  }
  return QLabel::event(event);
}

void TElidedLabel::paintEvent(QPaintEvent* event) {
  if (!Elided()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  const QRect room = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
  style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()),
                        palette(), isEnabled(), shown, foregroundRole());
}
