// The application object: QApplication with the program's last-resort guard
// (an exception that escapes an event handler is shown in a message box and
// the program goes on), and the ways a session ends the program (SIGTERM,
// SIGINT, SIGHUP, the session manager's quit) routed to the main window's
// RequestQuit, so they end it as Exit does.
#pragma once

#include <QApplication>
#include <string>

class QSocketNotifier;

class TApplication : public QApplication {
  Q_OBJECT
 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  bool notify(QObject* receiver, QEvent* event) override;

  // Catches SIGTERM, SIGINT and SIGHUP and hands them to the event loop; false
  // when the handlers could not be installed (the signals then keep their default).
  bool WatchEndSignals();

  // The message box an escaped exception is shown in ("Tidewell", the message, OK).
  static void ShowException(const std::string& message);

 protected:
  bool event(QEvent* event) override;

 private:
  void EndSignalArrived();

  QSocketNotifier* endSignalNotifier_ = nullptr;
};
