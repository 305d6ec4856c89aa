// The notification-area icon: one QSystemTrayIcon that the main window adds,
// changes and removes, with its mouse actions reported as the classic tray
// messages 515 (double click) and 517 (right button up). Its state is kept
// here as well, so it can be read where no notification area exists.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

class TTrayIcon : public QObject {
  Q_OBJECT
 public:
  static constexpr int DoubleClick = 515;
  static constexpr int RightButtonUp = 517;

  explicit TTrayIcon(QObject* parent = nullptr);
  ~TTrayIcon() override;

  // Shows the icon. Returns whether a notification area takes it now; without
  // one the icon appears when an area appears.
  bool Add(const QIcon& icon, const QString& tip);
  // Changes picture and tooltip; false when the icon has not been added.
  bool Modify(const QIcon& icon, const QString& tip);
  // Takes the icon away; false when it had not been added.
  bool Remove();

  bool IsAdded() const { return added_; }
  QString Tip() const { return tip_; }
  qint64 IconKey() const { return icon_.cacheKey(); }

  // Hosts that speak StatusNotifierItem have no double click: their primary
  // activation (a left click) stands for it. Found out when the icon is first
  // added; tests set it.
  void SetPrimaryIsDoubleClick(bool value) { primaryIsDoubleClick_ = value; }
  bool PrimaryIsDoubleClick() const { return primaryIsDoubleClick_; }

  // Maps one activation of the icon to a tray message.
  void Activated(QSystemTrayIcon::ActivationReason reason);

 signals:
  void message(int message);
  // Sent after the icon has been taken away.
  void removed();

 private:
  std::unique_ptr<QSystemTrayIcon> tray_;
  QIcon icon_;
  QString tip_;
  bool added_ = false;
  bool primaryIsDoubleClick_ = false;
  bool hostChecked_ = false;
};
