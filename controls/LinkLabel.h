// TCVLinkLabel: a label that behaves as a hyperlink. A click opens Link in the
// user's browser (or runs the handler a form installs in its place); while the
// mouse is over it the label is drawn with HoverFont in HoverColor.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <functional>

class QEnterEvent;
class QEvent;
class QMouseEvent;

// A click or mouse handler; Sender is the label that raised the event.
using TNotifyEvent = std::function<void(QObject* Sender)>;

class TCVLinkLabel : public QLabel {
  Q_OBJECT
  // Set from the form design (.ui, with stdset="0").
  Q_PROPERTY(QString Link READ Link WRITE SetLink)
  Q_PROPERTY(QFont HoverFont READ HoverFont WRITE SetHoverFont)
  Q_PROPERTY(QColor HoverColor READ HoverColor WRITE SetHoverColor)
  // The colour the label's text is drawn in (the foreground of its palette).
  Q_PROPERTY(QColor FontColor READ FontColor WRITE SetFontColor)

 public:
  // Saves the label's font and click handler as they are now, then installs
  // ClickLink as OnClick. A form that sets OnClick after this replaces ClickLink.
  explicit TCVLinkLabel(QWidget* parent = nullptr);
  ~TCVLinkLabel() override;

  const QString& Link() const { return link_; }
  void SetLink(const QString& link) { link_ = link; }
  const QFont& HoverFont() const { return hoverFont_; }
  // Copies the attributes of font; the label keeps no reference to it.
  void SetHoverFont(const QFont& font) { hoverFont_ = font; }
  const QColor& HoverColor() const { return hoverColor_; }
  void SetHoverColor(const QColor& color) { hoverColor_ = color; }
  QColor FontColor() const;
  void SetFontColor(const QColor& color);

  // Runs OnClick with the label as Sender, as a left click on the label does.
  void Click();
  // The label's own click behaviour: opens Link when it is not empty (through
  // QDesktopServices::openUrl; an unparsable Link opens nothing; OnOpenFailed
  // runs when nothing could be started for it), then runs SavedOnClick.
  void ClickLink(QObject* Sender);
  std::function<void(const QString& link)> OnOpenFailed;

  TNotifyEvent OnClick;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

  // The click handler the label had when it was constructed.
  TNotifyEvent SavedOnClick;
  // The font (and its colour) to put back when the mouse leaves: the one the
  // label had when the mouse entered, or at construction before any enter.
  QFont SavedFont;
  QColor SavedColor;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString link_;
  QFont hoverFont_;
  QColor hoverColor_;
  bool hovered_ = false;
  bool pressed_ = false;
};
