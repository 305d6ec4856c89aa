// TTimer: a timer with the rules the program's schedule rests on. Assigning
// Enabled or Interval the value it already has changes nothing; assigning a
// different value restarts the countdown; an Interval of 0 never ticks.
// It counts on the boot-time clock, which goes on during suspend: a machine
// that slept past a tick gets it as soon as it wakes.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

class QSocketNotifier;

class TTimer : public QObject {
  Q_OBJECT
 public:
  explicit TTimer(QObject* parent = nullptr, std::uint32_t interval = 1000, bool enabled = true);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  std::uint32_t Interval() const { return interval_; }
  // Milliseconds; values beyond the largest interval (2^31 - 1 ms) are held to
  // it.
  void SetInterval(std::uint32_t interval);
  // Whether a countdown is running right now (enabled with a non-zero
  // interval).
  bool IsActive() const { return enabled_ && interval_ != 0; }
  // The interval the countdown actually runs with.
  int EffectiveInterval() const;
  // When the next tick is due, on the clock Now reads (ms); meaningful while
  // active.
  std::int64_t Due() const { return due_; }
  // Ticks at once (and starts the next countdown) when the next tick's moment
  // has passed: the check after a resume or a clock change.
  void CheckDue();

  // The boot-time clock in ms (CLOCK_BOOTTIME); tests put a fake in its place
  // (nullptr restores the real one).
  static std::int64_t Now();
  static void SetNowForTests(std::int64_t (*now)());

  std::function<void()> OnTimer;

 signals:
  void timeout();

 private:
  void Restart();
  void Tick();

  int fd_ = -1;  // a timerfd on CLOCK_BOOTTIME; without one a QTimer counts
                 // awake time only
  QSocketNotifier* notifier_ = nullptr;
  QTimer fallback_;
  std::uint32_t interval_;
  bool enabled_;
  std::int64_t due_ = 0;
};
