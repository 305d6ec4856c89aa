#include "LinkLabel.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QUrl>

TCVLinkLabel::TCVLinkLabel(QWidget* parent) : QLabel(parent) {
  hoverColor_ = palette().color(QPalette::WindowText);
  SavedFont = font();
  SavedColor = FontColor();
  SavedOnClick = OnClick;
  OnClick = [this](QObject* Sender) { ClickLink(Sender); };
}

TCVLinkLabel::~TCVLinkLabel() = default;

QColor TCVLinkLabel::FontColor() const { return palette().color(foregroundRole()); }

void TCVLinkLabel::SetFontColor(const QColor& color) {
  QPalette p = palette();
  p.setColor(foregroundRole(), color);
  setPalette(p);
}

void TCVLinkLabel::Click() {
  if (OnClick) OnClick(this);
}

void TCVLinkLabel::ClickLink(QObject* Sender) {
  if (!link_.isEmpty()) {
    const QUrl url(link_, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty() && !QDesktopServices::openUrl(url) &&
        OnOpenFailed) {
      OnOpenFailed(link_);
    }
  }
  if (SavedOnClick) SavedOnClick(Sender);
}

void TCVLinkLabel::enterEvent(QEnterEvent* event) {
  // A second enter without a leave keeps the font saved by the first one, so
  // the hover font can never become the font the leave puts back.
  if (!hovered_) {
    SavedFont = font();
    SavedColor = FontColor();
  }
  hovered_ = true;
  setFont(hoverFont_);
  SetFontColor(hoverColor_);
  if (OnMouseEnter) OnMouseEnter(this);
  event->accept();
}

void TCVLinkLabel::leaveEvent(QEvent* event) {
  hovered_ = false;
  setFont(SavedFont);
  SetFontColor(SavedColor);
  if (OnMouseLeave) OnMouseLeave(this);
  event->accept();
}

void TCVLinkLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    event->accept();
    return;
  }
  QLabel::mousePressEvent(event);
}

void TCVLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressed_) {
    pressed_ = false;
    event->accept();
    // Like a button: the click counts only when the button comes up over the label.
    if (rect().contains(event->position().toPoint())) Click();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}
