// The program entry: the application object titled "Tidewell", the data
// folder (dat/ beside the program, or the user's own copy of it), the one
// program per settings folder (a later start hands over and ends), the real
// clock with its set-time helper, and the main window, whose destruction at the
// end of the event loop writes the data files. When the display connection is
// lost, Qt ends the process with exit(); the files are written on that path too.
#include <unistd.h>

#include <QIcon>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "Application.h"
#include "Instance.h"
#include "Main.h"
#include "platform/Layout.h"
#include "platform/RealClock.h"
#include "platform/Worker.h"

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

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// At exit() with the main window still there (the event loop never returned):
// let the running operation go and write both files as the window's end does.
void SaveAtExit() {
  if (!frmMain || !frmMain->Prefs) return;
  TWorker::CancelAll();
  frmMain->Prefs->Save();
}

}  // namespace

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tidewell"));
  QGuiApplication::setDesktopFileName(QStringLiteral("tidewell"));
  app.WatchEndSignals();

  const std::string appDir = ExecutableFolder();
  const TDataFolder data = ChooseDataFolder(appDir, Env("XDG_DATA_HOME"), Env("HOME"));
  if (!data.Error.empty()) std::fprintf(stderr, "tidewell: %s\n", data.Error.c_str());

  // The folder whose files this program reads and writes: one program for it.
  TInstance instance(data.Path);
  if (instance.Claim() == TInstance::TClaim::Running) {
    if (instance.HandOver(10000)) return 0;
    std::fputs("Tidewell is already running for these settings but did not answer.\n", stderr);
    return 1;
  }

  // Shared: a request to set the clock that the end of the program let go
  // keeps it until that request returns.
  ShareSystemClock(std::make_shared<TClockWithHelper>(FindSetTimeHelper(appDir)));

  std::unique_ptr<TfrmMain> window;
  try {
    window = std::make_unique<TfrmMain>(appDir, data.Path);
    std::atexit(&SaveAtExit);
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
  ShareSystemClock(nullptr);
  return 0;
}
