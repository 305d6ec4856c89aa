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
#include <string>

// The characters the tooltip holds (the classic notification-area field).
inline constexpr std::size_t kTrayTipLimit = 127;

// The tooltip text: "Tidewell", then a line feed and line when line is not
// empty, never longer than kTrayTipLimit. A line too long for it gives way to
// brief (a short form that points to Options, where the whole text is); when
// that is too long as well, or there is none, the line ends after its last
// whole word that fits, followed by "...", so that no word, and no command, is
// shown cut. Windows-1252 in and out.
std::string TrayTipText(const std::string& line, const std::string& brief = {});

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
