// The program entry: the application object titled "Tidewell", the one
// program per settings folder (a later start hands over and ends), the real
// clock with its set-time helper, and the main window, whose destruction at
// the end of the event loop writes the data files.
#include <unistd.h>

#include <QIcon>
#include <climits>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "Application.h"
#include "Instance.h"
#include "Main.h"
#include "platform/RealClock.h"

namespace {

// The folder of the running executable with a trailing '/'.
std::string ExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string folder;
  if (n > 0) {
    folder.assign(path, static_cast<std::size_t>(n));
    folder.erase(folder.rfind('/') + 1);
  } else {
    folder = QCoreApplication::applicationDirPath().toStdString();
  }
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tidewell"));
  QGuiApplication::setDesktopFileName(QStringLiteral("tidewell"));
  app.WatchEndSignals();

  const std::string appDir = ExecutableFolder();
  // The folder whose files this program reads and writes: one program for it.
  TInstance instance(appDir + "dat");
  if (instance.Claim() == TInstance::TClaim::Running) {
    if (instance.HandOver(10000)) return 0;
    std::fputs("Tidewell is already running for these settings but did not answer.\n", stderr);
    return 1;
  }

  TClockWithHelper clock(appDir + "tidewell-settime");
  SetSystemClock(&clock);

  std::unique_ptr<TfrmMain> window;
  try {
    window = std::make_unique<TfrmMain>(appDir);
    QObject::connect(&instance, &TInstance::optionsRequested, window.get(),
                     &TfrmMain::OptionsRequested);
    QApplication::setWindowIcon(window->AppIcon);
    window->ShowSplash();
    app.exec();
    window.reset();
  } catch (const std::exception& e) {
    TApplication::ShowException(e.what());
  } catch (...) {
    TApplication::ShowException(std::string());
  }
  SetSystemClock(nullptr);
  return 0;
}
