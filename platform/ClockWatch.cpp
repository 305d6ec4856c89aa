#include "ClockWatch.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>

TClockWatch::TClockWatch(QObject* parent) : QObject(parent) {
  fd_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0) return;
  if (!Arm()) {
    close(fd_);
    fd_ = -1;
    return;
  }
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TClockWatch::Readable);
}

TClockWatch::~TClockWatch() {
  delete notifier_;
  if (fd_ >= 0) close(fd_);
}

bool TClockWatch::Arm() {
  // An absolute moment no clock reaches (the kernel holds it to its largest
  // time); only a set of the clock wakes the descriptor.
  itimerspec due{};
  due.it_value.tv_sec = static_cast<time_t>(1) << 40;
  return timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &due, nullptr) == 0;
}

void TClockWatch::Readable() {
  std::uint64_t expirations = 0;
  const ssize_t n = read(fd_, &expirations, sizeof expirations);
  if (n < 0 && errno == EAGAIN) return;
  const bool set = n < 0 && errno == ECANCELED;
  // Cancelled (or, past all reason, expired): the watch must be armed again.
  Arm();
  if (set) Notify();
}
