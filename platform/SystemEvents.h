// What the system bus tells about the machine's state: resume from suspend
// (logind's PrepareForSleep), network reachability and whether the connection
// is metered (NetworkManager's State, StateChanged and Metered). One
// connection to the system bus, made without waiting and served from the Qt
// event loop (its socket on a notifier; a timer only while a reply is
// outstanding), so an idle program makes no system call and a bus that never
// answers holds nothing up. libsystemd's sd-bus is loaded only when a system
// bus socket exists. Without a bus, logind or NetworkManager nothing is ever
// reported: the network counts as reachable and not metered.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>

class QSocketNotifier;
struct sd_bus;

class TSystemEvents : public QObject {
  Q_OBJECT
 public:
  // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the system's)
  // and subscribes; answers arrive later through the event loop.
  explicit TSystemEvents(QObject* parent = nullptr);
  ~TSystemEvents() override;
  TSystemEvents(const TSystemEvents&) = delete;
  TSystemEvents& operator=(const TSystemEvents&) = delete;

  // NetworkManager's NMState as last reported; 0 (unknown) until it has
  // answered, and without it. 20 disconnected, 40 connecting, 50 local only,
  // 60 site, 70 global.
  std::uint32_t NetworkState() const { return state_; }
  // Whether a time server may be reachable: the state is unknown or at least
  // "connected, local only".
  static bool Reachable(std::uint32_t state) { return state == 0 || state >= 50; }
  bool Online() const { return Reachable(state_); }
  // NetworkManager says the connection is metered (for sure or by its guess).
  bool Metered() const { return metered_ == 1 || metered_ == 3; }
  // Whether the connection to the bus stands (its subscriptions may still be
  // pending).
  bool Connected() const { return bus_ != nullptr; }
  // Whether the bus has confirmed every subscription: from then on no signal is
  // missed.
  bool Subscribed() const { return bus_ && subscribed_ == 3; }

 signals:
  // The machine has woken from suspend (or hibernation).
  void Resumed();
  // NetworkManager's state changed from previous to NetworkState().
  void NetworkChanged(std::uint32_t previous);

 private:
  friend struct TSystemEventsHandlers;  // sd-bus's callbacks
  void SetState(std::uint32_t state);
  // Lets sd-bus do its work, then waits for what it waits for.
  void Pump();
  void Drop();

  sd_bus* bus_ = nullptr;
  QSocketNotifier* read_ = nullptr;
  QSocketNotifier* write_ = nullptr;
  QTimer timeout_;
  bool pumping_ = false;
  int subscribed_ = 0;
  std::uint32_t state_ = 0;
  std::uint32_t metered_ = 0;  // NMMetered: 0 unknown, 1 yes, 2 no, 3 guess yes, 4 guess no
};
