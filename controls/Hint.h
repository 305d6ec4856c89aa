// Hints of the program's texts ("short|long"): the part before the bar
// becomes the control's tool tip, the part after it its status tip; a hint
// without a bar is both. Dialogs show status tips in their own status bar.
#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QStatusBar;
class QWidget;

// Puts a hint on a control (an empty part clears the tool tip or status tip).
void SetHint(QWidget* control, const QString& hint);

// Shows, in bar, the status tips of the controls of window under the mouse.
// A QMainWindow does this itself; a QDialog drops them, so dialogs install
// this filter (owned by window). The result of the window's last operation
// stays: a hint covers it while the mouse is over its control, and it comes
// back when the hint goes. A result wider than the bar is shown whole in the
// detail label (word-wrapped, selectable) and not in the bar; the label is
// hidden while the result fits the bar. Without a detail label, or for a
// hint, a message wider than the bar is drawn cut with "...".
class TStatusTipForwarder : public QObject {
  Q_OBJECT
 public:
  TStatusTipForwarder(QWidget* window, QStatusBar* bar, QLabel* detail = nullptr);

  // Shows text as the result that stays.
  void ShowResult(const QString& text);
  const QString& Result() const { return result_; }
  // Whether text fits the bar's message area (from 6 pixels in to 12 before its end).
  bool Fits(const QString& text) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The detail label for the result and the bar's present width.
  void ShowDetail();
  int Room() const;

  QStatusBar* bar_;
  QLabel* detail_;
  QString result_;
};
