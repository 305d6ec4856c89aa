// One program per settings folder. The first start takes a lock (an flock on
// a file in the user's runtime folder, which the kernel lets go when the
// process ends, however it ends) and listens on a local socket beside it; a
// later start for the same folder finds the lock taken, hands over to the
// running program through the socket (which then opens its Options dialog)
// and ends. Both names are derived from the settings folder's canonical path.
#pragma once

#include <QObject>
#include <string>

class QLocalServer;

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

  // Where the lock and the socket live (tests read them).
  const std::string& LockPath() const { return lockPath_; }
  const std::string& SocketPath() const { return socketPath_; }

  // The folder the lock and the socket go into: $XDG_RUNTIME_DIR when it is
  // an absolute path, else a private folder tidewell-<uid> (mode 0700, ours)
  // in the temporary folder; "" when neither can be had.
  static std::string RuntimeFolder();

 signals:
  // A later start asked for the Options dialog.
  void optionsRequested();

 private:
  void Accept();

  std::string lockPath_;
  std::string socketPath_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
};
