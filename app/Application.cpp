#include "Application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QMessageBox>
#include <QSocketNotifier>
#include <cerrno>
#include <exception>

#include "Main.h"

namespace {

// The self-pipe: the handler only writes a byte, the event loop does the rest.
int endSignalPipe[2] = {-1, -1};

void OnEndSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(endSignalPipe[1], &byte, 1);
  errno = saved;
}

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // The program lives in the tray: closing the splash or a dialog never ends it.
  setQuitOnLastWindowClosed(false);
}

TApplication::~TApplication() {
  if (endSignalNotifier_) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : kEndSignals) sigaction(sig, &dfl, nullptr);
    delete endSignalNotifier_;
    close(endSignalPipe[0]);
    close(endSignalPipe[1]);
    endSignalPipe[0] = endSignalPipe[1] = -1;
  }
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(e.what());
  } catch (...) {
    ShowException(std::string());
  }
  return false;
}

void TApplication::ShowException(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Tidewell"),
                  QString::fromLocal8Bit(message.data(), static_cast<qsizetype>(message.size())),
                  QMessageBox::Ok);
  box.exec();
}

bool TApplication::WatchEndSignals() {
  if (endSignalNotifier_) return true;
  if (pipe2(endSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  endSignalNotifier_ = new QSocketNotifier(endSignalPipe[0], QSocketNotifier::Read);
  connect(endSignalNotifier_, &QSocketNotifier::activated, this, &TApplication::EndSignalArrived);
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  bool all = true;
  for (int sig : kEndSignals) all = sigaction(sig, &action, nullptr) == 0 && all;
  return all;
}

void TApplication::EndSignalArrived() {
  char buffer[64];
  while (read(endSignalPipe[0], buffer, sizeof buffer) > 0) {
  }
  if (frmMain)
    frmMain->RequestQuit();
  else
    quit();
}

bool TApplication::event(QEvent* event) {
  // A quit that does not come from the main window (the session manager's
  // request) goes the way Exit goes; the main window's own quit passes.
  if (event->type() == QEvent::Quit && frmMain && !frmMain->QuitRequested()) {
    frmMain->RequestQuit();
    return true;
  }
  return QApplication::event(event);
}
