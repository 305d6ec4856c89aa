// The History page's picture, rendered: where its points land, and its
// value texts.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <optional>

#include "controls/HistoryPlot.h"

namespace {

// The mean position of the pixels of one colour in a band of rows (nullopt: none).
std::optional<QPointF> Where(const QImage& image, QColor color, int fromY, int toY) {
  double x = 0, y = 0, n = 0;
  for (int row = fromY; row < toY; ++row)
    for (int col = 0; col < image.width(); ++col)
      if (image.pixelColor(col, row) == color) {
        x += col;
        y += row;
        ++n;
      }
  if (n == 0) return std::nullopt;
  return QPointF(x / n, y / n);
}

TEST(HistoryPlot, TheNewestPointIsRightOfTheOldest) {
  THistoryPlot plot;
  plot.resize(400, 200);
  const double day = 37800;  // some date-time; the order of the list must not matter
  // The oldest point above zero, the newest below it, a slew between them.
  plot.SetHistory({{day + 5, -0.2, 0.01, false}, {day, 0.2, 0.01, false}, {day + 2, 0, 0.01, true}},
                  {day + 3});
  QImage image(plot.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  plot.render(&image);

  const int middle = image.height() / 2;
  // The legend's marker at the top is left out.
  const auto oldest = Where(image, THistoryPlot::kStepColor, 25, middle);
  const auto newest = Where(image, THistoryPlot::kStepColor, middle, image.height());
  ASSERT_TRUE(oldest && newest);
  EXPECT_LT(oldest->x() + 100, newest->x());
  const auto slew = Where(image, THistoryPlot::kSlewColor, 25, image.height());
  ASSERT_TRUE(slew);
  EXPECT_GT(slew->x(), oldest->x());
  EXPECT_LT(slew->x(), newest->x());
  EXPECT_TRUE(Where(image, THistoryPlot::kFailColor, middle, image.height()));
}

TEST(HistoryPlot, AMessageTakesThePlaceOfThePicture) {
  THistoryPlot plot;
  plot.resize(300, 120);
  plot.SetHistory({{37800, 0.1, 0.01, false}}, {});
  plot.SetMessage(QStringLiteral("No synchronizations yet"));
  QImage image(plot.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  plot.render(&image);
  EXPECT_FALSE(Where(image, THistoryPlot::kStepColor, 0, image.height()));
}

TEST(HistoryPlot, CorrectionTexts) {
  struct Row {
    double seconds;
    bool sign;
    const char* text;
  } rows[] = {
      {0.1534, true, "+153 ms"}, {-0.1534, true, "-153 ms"}, {0.0004, true, "0 ms"},
      {0.9996, true, "+1.0 s"},  {1.8, false, "1.8 s"},      {-12.4, false, "-12 s"},
  };
  for (const Row& r : rows) EXPECT_EQ(CorrectionText(r.seconds, r.sign, QLatin1Char('.')), r.text);
  EXPECT_EQ(CorrectionText(1.75, false, QLatin1Char(',')), "1,8 s");
}

}  // namespace
