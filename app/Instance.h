// One program per settings folder. The first start takes a lock (an flock on
// a file in the settings folder itself, which the kernel lets go when the
// process ends, however it ends; where that folder cannot take it, a file
// named after the folder's canonical path in the user's runtime folder) and
// listens on a local socket in the runtime folder, whose path it writes into
// the lock file. A later start for the same folder finds the lock taken,
// hands over to the running program through that socket (which then opens its
// Options dialog) and ends, whatever its own environment says.
#pragma once

#include <QObject>
#include <string>

class QByteArray;
class QSocketNotifier;

class TInstance : public QObject {
  Q_OBJECT
 public:
  enum class TClaim {
    First,      // this process holds the lock and listens: it is the program
    Running,    // another process holds the lock: hand over and end
    Unguarded,  // no lock can be had here (no usable runtime folder): run as before
  };

  // settingsFolder: the folder whose files the program reads and writes.
  explicit TInstance(const std::string& settingsFolder, QObject* parent = nullptr);
  ~TInstance() override;

  TClaim Claim();
  // Asks the running program to open its Options dialog; true when it took the
  // request within timeoutMs (its listener may still be starting: retried until then).
  bool HandOver(int timeoutMs);

  // Where the lock and this process's socket live (tests read them).
  const std::string& LockPath() const { return lockPath_; }
  const std::string& SocketPath() const { return socketPath_; }

  // The folder the socket (and a lock the settings folder cannot take) goes
  // into: $XDG_RUNTIME_DIR when it is an absolute path to a folder of this
  // user that nobody else may enter, else a private folder tidewell-<uid>
  // (mode 0700, ours) in the temporary folder; "" when neither can be had.
  static std::string RuntimeFolder();
  // The lock file's name in the settings folder.
  static constexpr const char* kLockName = ".tidewell.lock";

 signals:
  // A later start asked for the Options dialog.
  void optionsRequested();

 private:
  void Accept();
  void Read(int fd, QSocketNotifier* notifier, QByteArray& got);
  // The socket path the holder wrote into the lock file, else this process's own.
  std::string HolderSocket() const;

  std::string settingsLock_;  // in the settings folder
  std::string runtimeLock_;   // in the runtime folder, where the settings folder takes none
  std::string lockPath_;
  std::string socketPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  QSocketNotifier* listener_ = nullptr;
};
