#include "Timer.h"

#include <limits>

TTimer::TTimer(QObject* parent, std::uint32_t interval, bool enabled)
    : QObject(parent), interval_(interval), enabled_(enabled) {
  timer_.setTimerType(Qt::CoarseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (OnTimer) OnTimer();
    emit timeout();
  });
  Restart();
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void TTimer::SetInterval(std::uint32_t interval) {
  if (interval == interval_) return;
  interval_ = interval;
  Restart();
}

void TTimer::Restart() {
  timer_.stop();
  if (!enabled_ || interval_ == 0) return;
  constexpr std::uint32_t kLargest = std::numeric_limits<int>::max();
  timer_.start(static_cast<int>(interval_ > kLargest ? kLargest : interval_));
}
