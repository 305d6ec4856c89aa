// TTimer: a QTimer with the rules the program's schedule rests on. Assigning
// Enabled or Interval the value it already has changes nothing; assigning a
// different value restarts the countdown; an Interval of 0 never ticks.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

class TTimer : public QObject {
  Q_OBJECT
 public:
  explicit TTimer(QObject* parent = nullptr, std::uint32_t interval = 1000, bool enabled = true);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  std::uint32_t Interval() const { return interval_; }
  // Milliseconds; values beyond what QTimer can take are held to its largest interval.
  void SetInterval(std::uint32_t interval);
  // Whether a countdown is running right now (enabled with a non-zero interval).
  bool IsActive() const { return timer_.isActive(); }
  // The interval QTimer actually runs with.
  int EffectiveInterval() const { return timer_.interval(); }

  std::function<void()> OnTimer;

 signals:
  void timeout();

 private:
  void Restart();

  QTimer timer_;
  std::uint32_t interval_;
  bool enabled_;
};
