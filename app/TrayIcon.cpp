#include "TrayIcon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace {

// Qt shows the icon as a StatusNotifierItem exactly when a watcher is
// registered on the session bus; otherwise it embeds it in an XEmbed tray.
bool StatusNotifierHostPresent() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  return bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

}  // namespace

std::string TrayTipText(const std::string& line, const std::string& brief) {
  const std::string name = "Tidewell";
  if (line.empty()) return name;
  const std::size_t room = kTrayTipLimit - name.size() - 1;
  if (line.size() <= room) return name + '\n' + line;
  if (!brief.empty() && brief.size() <= room) return name + '\n' + brief;
  const std::string& cut = brief.empty() ? line : brief;
  const std::string ellipsis = "...";
  std::size_t end = cut.rfind(' ', room - ellipsis.size());
  if (end == std::string::npos) end = 0;  // one word longer than the room: nothing of it
  while (end > 0 && cut[end - 1] == ' ') --end;
  return name + '\n' + cut.substr(0, end) + ellipsis;
}

TTrayIcon::TTrayIcon(QObject* parent) : QObject(parent) {}

TTrayIcon::~TTrayIcon() = default;

bool TTrayIcon::Add(const QIcon& icon, const QString& tip) {
  if (!tray_) {
    if (!hostChecked_) {
      primaryIsDoubleClick_ = StatusNotifierHostPresent();
      hostChecked_ = true;
    }
    tray_ = std::make_unique<QSystemTrayIcon>();
    connect(tray_.get(), &QSystemTrayIcon::activated, this, &TTrayIcon::Activated);
  }
  icon_ = icon;
  tip_ = tip;
  tray_->setIcon(icon);
  tray_->setToolTip(tip);
  tray_->show();
  added_ = true;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TTrayIcon::Modify(const QIcon& icon, const QString& tip) {
  if (!added_) return false;
  icon_ = icon;
  tip_ = tip;
  tray_->setIcon(icon);
  tray_->setToolTip(tip);
  return true;
}

bool TTrayIcon::Remove() {
  if (!added_) return false;
  tray_->hide();
  added_ = false;
  icon_ = QIcon();
  tip_.clear();
  emit removed();
  return true;
}

void TTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::DoubleClick:
      emit message(DoubleClick);
      break;
    case QSystemTrayIcon::Trigger:
      // In an XEmbed tray a double click arrives as Trigger, then DoubleClick;
      // only a StatusNotifierItem host's primary activation counts here.
      if (primaryIsDoubleClick_) emit message(DoubleClick);
      break;
    case QSystemTrayIcon::Context:
      emit message(RightButtonUp);
      break;
    default:
      break;
  }
}
