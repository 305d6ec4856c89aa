// Tells when someone sets the system clock (the user, another service, this
// program itself): a timerfd on CLOCK_REALTIME armed far in the future with
// TFD_TIMER_CANCEL_ON_SET, whose read fails with ECANCELED when the clock is
// set. Nothing runs until then.
#pragma once

#include <QObject>

class QSocketNotifier;

class TClockWatch : public QObject {
  Q_OBJECT
 public:
  explicit TClockWatch(QObject* parent = nullptr);
  ~TClockWatch() override;
  TClockWatch(const TClockWatch&) = delete;
  TClockWatch& operator=(const TClockWatch&) = delete;

  // Whether the kernel watches for us (false when no timerfd could be had).
  bool Watching() const { return fd_ >= 0; }
  // What a set of the clock leads to; tests call it, since none may set the
  // real clock.
  void Notify() { emit Changed(); }

 signals:
  void Changed();

 private:
  bool Arm();
  void Readable();

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};
