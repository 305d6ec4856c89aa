#include "Icons.h"

#include <QImageReader>
#include <QPixmap>
#include <initializer_list>

// A static library registers its resources only when asked.
static void InitIconResources() { Q_INIT_RESOURCE(app); }

namespace {

// Read as PNG by name: letting Qt guess the format would load every image
// plugin for the rest of the run.
QIcon LoadIcon(const char* name, std::initializer_list<int> sizes) {
  InitIconResources();
  QIcon icon;
  for (int size : sizes) {
    QImageReader reader(QStringLiteral(":/icons/%1-%2.png").arg(QLatin1String(name)).arg(size),
                        "png");
    reader.setAutoDetectImageFormat(false);
    icon.addPixmap(QPixmap::fromImage(reader.read()));
  }
  return icon;
}

}  // namespace

QIcon AppIconFromResources() { return LoadIcon("main", {16, 22, 32, 48, 64}); }

QIcon BusyIconFromResources() { return LoadIcon("busy", {16, 22, 32, 64}); }
