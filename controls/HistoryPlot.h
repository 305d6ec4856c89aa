// The History page's picture: each clock correction (offset over time, newest
// on the right) with its round-trip delay as an error bar, steps and slews
// drawn differently, failed syncs marked on the time axis; or, in place of
// the picture, a message (no history yet, an unreadable log). Drawn with
// QPainter; knows nothing of where the points come from.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QLabel>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <vector>

struct THistoryPoint {
  double When = 0;    // UTC date-time (days since 1899-12-30)
  double Offset = 0;  // seconds the clock was moved
  double Delay = 0;   // round-trip delay, seconds: the bar is offset +- delay/2
  bool Slewed = false;
};

// The moment of a UTC date-time in the local zone (as the time axis shows it).
QDateTime LocalDateTime(double utc);

// "+153 ms", "-1.8 s", "0 ms": seconds shown in ms below one second (whole
// ms) and in s from there (one decimal below 10 s, whole seconds above).
QString CorrectionText(double seconds, bool sign, QChar decimalPoint);

class THistoryPlot : public QWidget {
  Q_OBJECT
 public:
  explicit THistoryPlot(QWidget* parent = nullptr);

  // The texts of the language: the value axis' caption, the legend's three
  // words, the decimal point, and how the time axis writes a day (a QDate
  // format; month names are English).
  struct TTexts {
    QString Axis, Stepped, Slewed, Failed;
    QChar DecimalPoint = QLatin1Char('.');
    QString DateFormat = QStringLiteral("d MMM");
  };
  void SetTexts(const TTexts& texts);
  // The points in time order and the times (UTC date-times) of failed syncs;
  // clears the message.
  void SetHistory(std::vector<THistoryPoint> points, std::vector<double> failures);
  // Shows message in place of the picture ("" for the picture).
  void SetMessage(const QString& message);

  const std::vector<THistoryPoint>& Points() const { return points_; }
  const QString& Message() const { return message_; }

  // Small: the picture takes the room the other pages give the dialog, never more.
  QSize sizeHint() const override { return {200, 50}; }
  QSize minimumSizeHint() const override { return {120, 40}; }

  static inline const QColor kStepColor{0x1f, 0x5f, 0xbf};
  static inline const QColor kSlewColor{0xd9, 0x5f, 0x02};
  static inline const QColor kFailColor{0xc0, 0x10, 0x10};

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<THistoryPoint> points_;
  std::vector<double> failures_;
  QString message_;
  TTexts texts_;
};

// The text under the picture: wrapped within the room the page gives it,
// whose height is set by the page; its height never follows its text, so a
// long text cannot make the dialog grow or shrink.
class THistoryText : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  bool hasHeightForWidth() const override { return false; }
};
