#include "Instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/LocalSocket.h"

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

// A folder of this user that nobody else may enter.
bool PrivateFolder(const std::string& folder) {
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

int OpenLock(const std::string& path) {
  // Close-on-exec: a child (the mail program, ping) must not keep the lock alive.
  return path.empty() ? -1 : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

std::string TInstance::RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && PrivateFolder(runtime)) return runtime;
  // No usable runtime folder: a private one in the temporary folder.
  const std::string folder =
      QDir::tempPath().toStdString() + "/tidewell-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return PrivateFolder(folder) ? folder : std::string();
}

TInstance::TInstance(const std::string& settingsFolder, QObject* parent) : QObject(parent) {
  const std::string folder = Canonical(settingsFolder);
  settingsLock_ = folder + "/" + kLockName;
  lockPath_ = settingsLock_;
  const std::string runtime = RuntimeFolder();
  if (runtime.empty()) return;
  const std::string key = QCryptographicHash::hash(QByteArray::fromStdString(folder),
                                                   QCryptographicHash::Sha256)
                              .toHex()
                              .left(16)
                              .toStdString();
  runtimeLock_ = runtime + "/tidewell-" + key + ".lock";
  socketPath_ = runtime + "/tidewell-" + key + ".socket";
}

TInstance::~TInstance() {
  // The socket goes first, so that a start in between finds the lock still taken and retries.
  delete listener_;
  if (listenFd_ >= 0) {
    close(listenFd_);
    unlink(socketPath_.c_str());
  }
  if (lockFd_ >= 0) close(lockFd_);
}

TInstance::TClaim TInstance::Claim() {
  // The settings folder's own lock, whichever runtime folder each start has;
  // a folder that takes no file (read-only, missing) falls back to the runtime one.
  lockFd_ = OpenLock(settingsLock_);
  lockPath_ = settingsLock_;
  if (lockFd_ < 0) {
    lockFd_ = OpenLock(runtimeLock_);
    lockPath_ = runtimeLock_;
  }
  if (lockFd_ < 0) return TClaim::Unguarded;
  if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    const bool taken = errno == EWOULDBLOCK;
    close(lockFd_);
    lockFd_ = -1;
    return taken ? TClaim::Running : TClaim::Unguarded;
  }
  // Without a listener this is still the one program; later starts then end unheard.
  listenFd_ = LocalListen(socketPath_);
  if (listenFd_ >= 0) {
    // Later starts find the socket through the lock, whatever their runtime folder.
    if (ftruncate(lockFd_, 0) == 0) {
      const std::string line = socketPath_ + "\n";
      [[maybe_unused]] ssize_t n = pwrite(lockFd_, line.data(), line.size(), 0);
    }
    listener_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
    connect(listener_, &QSocketNotifier::activated, this, &TInstance::Accept);
  }
  return TClaim::First;
}

void TInstance::Accept() {
  for (int fd; (fd = LocalAccept(listenFd_)) >= 0;) {
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    auto got = std::make_shared<QByteArray>();
    auto read = [this, fd, notifier, got] { Read(fd, notifier, *got); };
    connect(notifier, &QSocketNotifier::activated, this, read);
    read();  // what came before the connection was taken
  }
}

void TInstance::Read(int fd, QSocketNotifier* notifier, QByteArray& got) {
  if (!notifier->isEnabled()) return;  // done with already
  char buffer[64];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n > 0) got.append(buffer, n);
  const bool whole = got.contains('\n');
  if (!whole && n > 0 && got.size() <= 64) return;
  // A whole line, the end of the stream, or too much: this connection is done.
  const bool asked = whole && got.left(got.indexOf('\n') + 1) == kRequest;
  if (asked) [[maybe_unused]] ssize_t w = write(fd, kAnswer, sizeof kAnswer - 1);
  notifier->setEnabled(false);
  notifier->deleteLater();
  close(fd);
  if (asked) emit optionsRequested();
}

std::string TInstance::HolderSocket() const {
  const int fd = open(lockPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  std::string path;
  if (fd >= 0) {
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n > 0) path.assign(buffer, static_cast<std::size_t>(n));
  }
  const auto end = path.find('\n');
  return end != std::string::npos && path[0] == '/' ? path.substr(0, end) : socketPath_;
}

bool TInstance::HandOver(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    // The lock may have been taken before its socket was written: read it again each time.
    if (const auto answer = LocalAsk(HolderSocket(), kRequest, std::max(1, left)))
      return *answer == kAnswer;
    // The running program may not listen yet: it is starting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}
