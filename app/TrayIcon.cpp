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
