/*
 * Drives TTimer from a timerfd on CLOCK_BOOTTIME watched by a QSocketNotifier, or from a coarse
 * QTimer when no timerfd can be made. Restart is the one place that arms or disarms either source
 * and resets due_. Each tick path sets due_ one interval ahead and then calls Tick, which runs
 * OnTimer before emitting timeout().
 */
#include "Timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <ctime>
#include <limits>

namespace {

std::int64_t (*nowForTests)() = nullptr;

// Caps intervals at INT_MAX ms, so the value fits QTimer::start's int and the timerfd's seconds
// field; for example, 4294967295 runs as 2147483647.
constexpr std::uint32_t kLargest = std::numeric_limits<int>::max();

}  // namespace

std::int64_t TTimer::Now() {
  if (nowForTests) return nowForTests();
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  // Whole milliseconds, with the nanoseconds truncated: 5 s plus 999999999 ns gives 5999.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void TTimer::SetNowForTests(std::int64_t (*now)()) { nowForTests = now; }

TTimer::TTimer(QObject* parent, std::uint32_t interval, bool enabled)
    : QObject(parent), interval_(interval), enabled_(enabled) {
  fd_ = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ >= 0) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
      std::uint64_t expirations = 0;
      // A read that fails or comes up short produces no tick. A successful read also resets the
      // timerfd's expiration count, so the notifier stops reporting it readable until the next
      // expiry.
      if (read(fd_, &expirations, sizeof expirations) != sizeof expirations) return;
      due_ = Now() + EffectiveInterval();
      Tick();
    });
  } else {
    fallback_.setTimerType(Qt::CoarseTimer);
    connect(&fallback_, &QTimer::timeout, this, [this] {
      due_ = Now() + EffectiveInterval();
      Tick();
    });
  }
  Restart();
}

TTimer::~TTimer() {
  if (fd_ >= 0) {
    delete notifier_;
    close(fd_);
  }
}

int TTimer::EffectiveInterval() const {
  return static_cast<int>(interval_ > kLargest ? kLargest : interval_);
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

void TTimer::CheckDue() {
  if (!IsActive() || Now() < due_) return;
  Restart();
  Tick();
}

void TTimer::Tick() {
  if (OnTimer) OnTimer();
  emit timeout();
}

void TTimer::Restart() {
  const bool active = IsActive();
  due_ = active ? Now() + EffectiveInterval() : 0;
  if (fd_ < 0) {
    fallback_.stop();
    if (active) fallback_.start(EffectiveInterval());
    return;
  }
  // A relative countdown, repeating with the interval; all zero disarms. The
  // new setting also clears expirations not yet read.
  itimerspec due{};
  if (active) {
    const int ms = EffectiveInterval();
    due.it_value.tv_sec = ms / 1000;
    due.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    due.it_interval = due.it_value;
  }
  timerfd_settime(fd_, 0, &due, nullptr);
}
