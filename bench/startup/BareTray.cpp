// The yardsticks for the start-up benchmark: a Qt 6 program that shows only a
// tray icon and waits, and with --text one that first shows a two-line text
// panel for 3 s (the least a splash with words costs: fonts and shaping).
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setBrush(QColor(0x1d, 0x4f, 0x7a));
  painter.drawEllipse(1, 1, 30, 30);
  painter.end();
  QSystemTrayIcon tray{QIcon(picture)};
  tray.setToolTip(QStringLiteral("bare"));

  std::unique_ptr<QLabel> panel;
  if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
    panel =
        std::make_unique<QLabel>(QStringLiteral("<b>Tidewell</b><br>Copyright \u00a9 2003-2026"),
                                 nullptr, Qt::FramelessWindowHint);
    panel->resize(228, 61);
    panel->show();
    QTimer::singleShot(3000, [&] {
      panel->hide();
      tray.show();
    });
  } else {
    tray.show();
  }
  return app.exec();
}
