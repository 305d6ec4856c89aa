// A one-line label that keeps its whole text (text() returns it) but never
// asks for more width than the layout gives: a text wider than the label is
// drawn cut with "..." at its end, and its tooltip then shows the whole text.
#pragma once

#include <QLabel>
#include <QString>

class TElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TElidedLabel(QWidget* parent = nullptr);

  // True when the text is wider than the label (it is drawn elided).
  bool Elided() const;
  // The tooltip the label shows: the whole text when it is elided, else the
  // tooltip set on it (the hint's short part).
  QString ShownToolTip() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};
