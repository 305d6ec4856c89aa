#include "Instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace {

// The one request a later start sends, and the answer that it was taken.
constexpr char kRequest[] = "options\n";
constexpr char kAnswer[] = "ok\n";

// The folder's canonical path, or the path as given when it cannot be resolved (a missing folder).
std::string Canonical(const std::string& folder) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr), &std::free);
  std::string path = real ? std::string(real.get()) : folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string TInstance::RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
    return runtime;
  // No runtime folder: a private one in the temporary folder, which nobody else may own or enter.
  const std::string folder =
      QDir::tempPath().toStdString() + "/tidewell-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0) {
    return {};
  }
  return folder;
}

TInstance::TInstance(const std::string& settingsFolder, QObject* parent) : QObject(parent) {
  const std::string runtime = RuntimeFolder();
  if (runtime.empty()) return;
  const std::string key =
      QCryptographicHash::hash(QByteArray::fromStdString(Canonical(settingsFolder)),
                               QCryptographicHash::Sha256)
          .toHex()
          .left(16)
          .toStdString();
  lockPath_ = runtime + "/tidewell-" + key + ".lock";
  socketPath_ = runtime + "/tidewell-" + key + ".socket";
}

TInstance::~TInstance() {
  // The socket goes first, so that a start in between finds the lock still taken and retries.
  delete server_;
  if (lockFd_ >= 0) close(lockFd_);
}

TInstance::TClaim TInstance::Claim() {
  if (lockPath_.empty()) return TClaim::Unguarded;
  // Close-on-exec: a child (the mail program, ping) must not keep the lock alive.
  lockFd_ = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) return TClaim::Unguarded;
  if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    const bool taken = errno == EWOULDBLOCK;
    close(lockFd_);
    lockFd_ = -1;
    return taken ? TClaim::Running : TClaim::Unguarded;
  }
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = QString::fromStdString(socketPath_);
  // A socket file left by a holder that was killed: the lock says it is dead.
  QLocalServer::removeServer(name);
  connect(server_, &QLocalServer::newConnection, this, &TInstance::Accept);
  // Without a listener this is still the one program; later starts then end unheard.
  server_->listen(name);
  return TClaim::First;
}

void TInstance::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    auto read = [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > 64) socket->abort();
        return;
      }
      const bool asked = socket->readLine(64) == kRequest;
      if (asked) {
        socket->write(kAnswer);
        socket->flush();
      }
      socket->disconnectFromServer();
      if (asked) emit optionsRequested();
    };
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, read);
    if (socket->bytesAvailable() > 0) read();  // what came before the connection was taken
  }
}

bool TInstance::HandOver(int timeoutMs) {
  if (socketPath_.empty()) return false;
  QElapsedTimer clock;
  clock.start();
  auto left = [&] { return std::max(1, timeoutMs - static_cast<int>(clock.elapsed())); };
  while (clock.elapsed() < timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath_));
    if (socket.waitForConnected(left())) {
      socket.write(kRequest);
      socket.waitForBytesWritten(left());
      while (!socket.canReadLine() && socket.waitForReadyRead(left())) {
      }
      return socket.canReadLine() && socket.readLine(64) == kAnswer;
    }
    // The running program may not listen yet: it is starting.
    QThread::msleep(50);
  }
  return false;
}
