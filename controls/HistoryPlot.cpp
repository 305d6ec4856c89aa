/*
 * Converts between QDateTime and the points' date-time doubles, formats correction sizes and
 * paints the plot. The setters only store state and call update(). paintEvent rebuilds everything
 * from points_, failures_, message_ and texts_ on each paint: the time range, then the value range
 * with its ticks, then the plot rectangle. It then draws the axes, failure triangles, delay bars,
 * markers, caption and legend. A non-empty message, or no data at all, replaces the picture.
 */
#include "controls/HistoryPlot.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a date-time
constexpr double kMsPerDay = 86400000.0;

// Milliseconds since the Unix epoch become days on the points' date-time scale; LocalDateTime is
// its inverse.
double DateTimeOf(const QDateTime& time) {
  return static_cast<double>(time.toMSecsSinceEpoch()) / kMsPerDay + kUnixEpochDays;
}

// 1, 2 or 5 times a power of ten, at least raw.
double NiceStep(double raw) {
  // raw must be positive for the logarithm. Raw 0.7 gives power 0.1 and f 7, so the step is 10 ×
  // 0.1 = 1; raw 0.15 gives 0.2.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / power;
  return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
}

// An axis value in the axis' unit, with the decimals its step needs.
QString TickText(double value, double step, const QString& unit, QChar decimalPoint) {
  // Step 0.2 gives 1 decimal and step 5 gives 0; the 1e-9 keeps a logarithm of step 0.1 that falls
  // just under -1 from asking for 2 decimals.
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  // A tick near zero that carries float error from the tick loop is written as a plain 0, so it
  // gets no sign.
  if (std::abs(value) < step / 2) value = 0;
  QString text = QString::number(value, 'f', decimals).replace(QLatin1Char('.'), decimalPoint);
  if (value > 0) text.prepend(QLatin1Char('+'));
  return text + QLatin1Char(' ') + unit;
}

void DrawMarker(QPainter& p, QPointF at, bool slewed) {
  if (slewed) {
    // A hollow diamond: told apart from a step by its shape, not only its colour.
    QPainterPath diamond;
    diamond.moveTo(at + QPointF(0, -4.5));
    diamond.lineTo(at + QPointF(4.5, 0));
    diamond.lineTo(at + QPointF(0, 4.5));
    diamond.lineTo(at + QPointF(-4.5, 0));
    diamond.closeSubpath();
    p.setPen(QPen(THistoryPlot::kSlewColor, 1.6));
    p.setBrush(Qt::white);
    p.drawPath(diamond);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(THistoryPlot::kStepColor);
    p.drawEllipse(at, 3.2, 3.2);
  }
}

// base is the triangle's upper tip, and its base lies 7 px lower; callers pass a point 7 px above
// the axis, so it sits on the axis.
void DrawFailure(QPainter& p, QPointF base) {
  const QPointF triangle[] = {base, base + QPointF(-4, 7), base + QPointF(4, 7)};
  p.setPen(Qt::NoPen);
  p.setBrush(THistoryPlot::kFailColor);
  p.drawPolygon(triangle, 3);
}

}  // namespace

// Rounds to whole milliseconds before building the local date-time.
QDateTime LocalDateTime(double utc) {
  return QDateTime::fromMSecsSinceEpoch(std::llround((utc - kUnixEpochDays) * kMsPerDay),
                                        Qt::LocalTime);
}

QString CorrectionText(double seconds, bool sign, QChar decimalPoint) {
  const double magnitude = std::abs(seconds);
  QString text;
  // The branch is chosen by the rounded value, so 0.9996 s, which rounds to 1000 ms, goes on to
  // the seconds branch and reads 1.0 s.
  if (std::llround(magnitude * 1000) < 1000) {
    const long long ms = std::llround(magnitude * 1000);
    if (ms == 0) return QStringLiteral("0 ms");
    text = QString::number(ms) + QStringLiteral(" ms");
  } else if (magnitude < 9.95) {
    text = QString::number(magnitude, 'f', 1).replace(QLatin1Char('.'), decimalPoint) +
           QStringLiteral(" s");
  } else {
    text = QString::number(std::llround(magnitude)) + QStringLiteral(" s");
  }
  // A negative value always gets its minus, and sign only adds + to a positive one; a value that
  // rounds to 0 ms returned earlier without any sign.
  if (seconds < 0) return QLatin1Char('-') + text;
  return sign ? QLatin1Char('+') + text : text;
}

THistoryPlot::THistoryPlot(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // A screen reader reaches the picture by Tab and reads its name (the summary).
  setFocusPolicy(Qt::TabFocus);
}

void THistoryPlot::SetTexts(const TTexts& texts) {
  texts_ = texts;
  update();
}

// Clearing the message lets new data replace a message shown earlier.
void THistoryPlot::SetHistory(std::vector<THistoryPoint> points, std::vector<double> failures) {
  points_ = std::move(points);
  failures_ = std::move(failures);
  message_.clear();
  update();
}

void THistoryPlot::SetMessage(const QString& message) {
  message_ = message;
  update();
}

void THistoryPlot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), palette().base());
  QColor text = palette().text().color();
  QColor faint = text;
  faint.setAlpha(40);
  p.setPen(palette().mid().color());
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  if (hasFocus()) {
    p.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
    p.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
  }

  // With no data and no message, an empty string is drawn, which leaves a blank framed box.
  if (!message_.isEmpty() || (points_.empty() && failures_.empty())) {
    QColor quiet = text;
    quiet.setAlpha(160);
    p.setPen(quiet);
    p.drawText(rect().adjusted(8, 4, -8, -4), Qt::AlignCenter | Qt::TextWordWrap, message_);
    return;
  }

  QFont small = font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  p.setFont(small);
  const QFontMetricsF fm(small);

  // The time range: every point and failure, with a little room either side.
  double t0 = std::numeric_limits<double>::max(), t1 = std::numeric_limits<double>::lowest();
  for (const THistoryPoint& point : points_) {
    t0 = std::min(t0, point.When);
    t1 = std::max(t1, point.When);
  }
  for (double when : failures_) {
    t0 = std::min(t0, when);
    t1 = std::max(t1, when);
  }
  // A span under an hour is widened to exactly one hour around its middle; this also covers a
  // single point, where t1 equals t0.
  if (t1 - t0 < 1.0 / 24) {
    const double middle = (t0 + t1) / 2;
    t0 = middle - 1.0 / 48;
    t1 = middle + 1.0 / 48;
  }
  // The pad is 4% on each side, so a 10-day span gains 0.4 day at each end.
  const double pad = (t1 - t0) * 0.04;
  t0 -= pad;
  t1 += pad;

  // The value range, zero and every error bar included, in ms below a second.
  double lo = 0, hi = 0;
  // Each bar spans Offset ± Delay/2, so an offset of 0.3 s with a delay of 0.2 s reaches from 0.2
  // s to 0.4 s.
  for (const THistoryPoint& point : points_) {
    lo = std::min(lo, point.Offset - point.Delay / 2);
    hi = std::max(hi, point.Offset + point.Delay / 2);
  }
  // ms is chosen when every bar end lies within ±1 s. For example, lo 0 and hi 0.4 give ms and the
  // range 0 to 400.
  const bool inMs = std::max(-lo, hi) < 1.0;
  const double unit = inMs ? 1e-3 : 1.0;
  const QString unitText = inMs ? QStringLiteral("ms") : QStringLiteral("s");
  double low = lo / unit, high = hi / unit;
  // When every bound is zero, the range would be zero and y would divide by it; widening by one
  // unit on each side avoids that.
  if (high - low < 1e-9) {
    low -= 1;
    high += 1;
  }
  // For a range of -30 to 370 ms, raw is 133.3 and the step is 200, so the axis runs from -200 to
  // 400.
  const double step = NiceStep((high - low) / 3);
  low = std::floor(low / step - 1e-9) * step;
  high = std::ceil(high / step + 1e-9) * step;

  std::vector<std::pair<double, QString>> ticks;
  double labelWidth = 0;
  // The half-step slack keeps the top tick even when float error has built up in v.
  for (double v = low; v <= high + step / 2; v += step) {
    ticks.emplace_back(v, TickText(v, step, unitText, texts_.DecimalPoint));
    labelWidth = std::max(labelWidth, fm.horizontalAdvance(ticks.back().second));
  }

  const double line = fm.height();
  // One line plus 6 px is kept above the plot for the caption and legend and the same below it for
  // time labels; the tick labels take the left column, and 8 px is left on the right.
  const QRectF plot(labelWidth + 8, line + 6, width() - labelWidth - 8 - 8,
                    height() - (line + 6) - (line + 6));
  // A widget this small keeps only its frame and focus mark.
  if (plot.width() < 20 || plot.height() < 10) return;
  auto x = [&](double when) { return plot.left() + (when - t0) / (t1 - t0) * plot.width(); };
  auto y = [&](double v) {
    return plot.bottom() - (v / unit - low) / (high - low) * plot.height();
  };

  // Value axis: grid lines and labels, the zero line darker.
  for (const auto& [v, label] : ticks) {
    const double at = plot.bottom() - (v - low) / (high - low) * plot.height();
    p.setPen(std::abs(v) < step / 2 ? QPen(text, 1) : QPen(faint, 1));
    p.drawLine(QPointF(plot.left(), at), QPointF(plot.right(), at));
    p.setPen(text);
    p.drawText(QRectF(0, at - line / 2, labelWidth + 4, line), Qt::AlignRight | Qt::AlignVCenter,
               label);
  }

  // Time axis: local days (or hours over a short span), as many as fit.
  const double span = t1 - t0;
  // A sample date with a two-digit day sets the room each time label gets, with 12 px of gap
  // included.
  const double labelSpace =
      fm.horizontalAdvance(QLocale::c().toString(QDate(2000, 12, 28), texts_.DateFormat)) + 12;
  const int fit = std::max(1, static_cast<int>(plot.width() / labelSpace));
  std::vector<std::pair<double, QString>> times;
  // Over two days the ticks are local midnights, starting with the one after t0. The step is the
  // first of 1 to 28 days that needs at most fit labels: for a 20-day span with fit 6, 1, 2 and 3
  // are too many and 7 is chosen.
  if (span > 2) {
    int days = 1;
    for (int candidate : {1, 2, 3, 7, 14, 28}) {
      days = candidate;
      if (span / candidate <= fit) break;
    }
    QDate day = LocalDateTime(t0).date().addDays(1);
    for (double when = DateTimeOf(day.startOfDay()); when <= t1;
         day = day.addDays(days), when = DateTimeOf(day.startOfDay()))
      times.emplace_back(when, QLocale::c().toString(day, texts_.DateFormat));
  } else {
    // Likewise in hours: a 24-hour span with fit 5 rejects 1, 2 and 3 and takes 6.
    int hours = 1;
    for (int candidate : {1, 2, 3, 6, 12, 24}) {
      hours = candidate;
      if (span * 24 / candidate <= fit) break;
    }
    const QDateTime start = LocalDateTime(t0);
    QDateTime hour(start.date(), QTime(start.time().hour(), 0));
    while (hour.time().hour() % hours != 0 || DateTimeOf(hour) < t0) hour = hour.addSecs(3600);
    for (; DateTimeOf(hour) <= t1; hour = hour.addSecs(3600 * hours))
      times.emplace_back(DateTimeOf(hour), hour.time().toString(QStringLiteral("HH:mm")));
  }
  for (const auto& [when, label] : times) {
    const double at = x(when);
    p.setPen(QPen(faint, 1));
    p.drawLine(QPointF(at, plot.top()), QPointF(at, plot.bottom()));
    p.setPen(text);
    p.drawLine(QPointF(at, plot.bottom()), QPointF(at, plot.bottom() + 3));
    p.drawText(QRectF(at - labelSpace / 2, plot.bottom() + 3, labelSpace, line + 2),
               Qt::AlignHCenter | Qt::AlignTop, label);
  }
  p.setPen(text);
  p.drawLine(plot.bottomLeft(), plot.bottomRight());

  // Failed syncs on the time axis.
  for (double when : failures_) DrawFailure(p, QPointF(x(when), plot.bottom() - 7));

  // Each correction: its delay as a bar, then its marker.
  QColor bar = text;
  bar.setAlpha(110);
  for (const THistoryPoint& point : points_) {
    const double at = x(point.When);
    const double top = y(point.Offset + point.Delay / 2),
                 bottom = y(point.Offset - point.Delay / 2);
    // Bars shorter than 2 px are skipped, and the marker alone shows the point.
    if (bottom - top >= 2) {
      p.setPen(QPen(bar, 1));
      p.drawLine(QPointF(at, top), QPointF(at, bottom));
      p.drawLine(QPointF(at - 2, top), QPointF(at + 2, top));
      p.drawLine(QPointF(at - 2, bottom), QPointF(at + 2, bottom));
    }
  }
  // Markers are drawn after all the bars, so no bar is drawn over a marker.
  for (const THistoryPoint& point : points_)
    DrawMarker(p, QPointF(x(point.When), y(point.Offset)), point.Slewed);

  // The caption at the top left, the legend at the top right.
  p.setPen(text);
  p.drawText(QRectF(4, 2, width() / 2.0, line + 2), Qt::AlignLeft | Qt::AlignVCenter, texts_.Axis);
  double right = width() - 6.0;
  // Laid out from right to left, so Stepped ends up leftmost; kind 2 draws a failure triangle, 1 a
  // slew diamond and 0 a step dot.
  const std::pair<int, QString> legend[] = {
      {2, texts_.Failed}, {1, texts_.Slewed}, {0, texts_.Stepped}};
  for (const auto& [kind, word] : legend) {
    const double wide = fm.horizontalAdvance(word);
    p.setPen(text);
    p.drawText(QRectF(right - wide, 2, wide + 1, line + 2), Qt::AlignLeft | Qt::AlignVCenter, word);
    const QPointF mark(right - wide - 8, 2 + (line + 2) / 2);
    if (kind == 2)
      DrawFailure(p, mark - QPointF(0, 4));
    else
      DrawMarker(p, mark, kind == 1);
    // Each entry takes its word, 8 px for its mark and 16 px of gap.
    right -= wide + 8 + 6 + 10;
  }
}
