// The About dialog: version, copyright line, a link to the maker's homepage,
// one that hands the newsletter subscription mail to the user's mail program, and an icon that
// blinks between the application icon and the busy icon.
#pragma once

#include <QDialog>
#include <QIcon>
#include <memory>

#include "platform/Timer.h"

class TLocale;
class TWorker;
// The form class uic generates from res/Info.ui.
class Ui_frmInfo;

class TfrmInfo : public QDialog {
  Q_OBJECT
 public:
  // Window-modal to parent (the hidden main window), so the tray icon keeps
  // answering while the dialog is open.
  explicit TfrmInfo(QWidget* parent = nullptr);
  ~TfrmInfo() override;

  std::unique_ptr<Ui_frmInfo> ui;
  TTimer* Timer = nullptr;    // the blink, every 1500 ms while the dialog exists
  TWorker* Worker = nullptr;  // hands the subscription mail over off the GUI thread
  QIcon AppIcon;
  QIcon BusyIcon;
  bool ShowingBusyIcon = false;

  // Handlers, public so that tests can drive them.
  void btnOkClick();
  void TimerTimer();
  // Hands the subscription mail to the user's mail program for review
  // (HandMailOver) and waits for the hand-off (the dialog keeps answering).
  void lbNewsletterClick();

 private:
  void ShowIcon(const QIcon& icon);
};

// Puts the texts of the main window's language table on the dialog (nothing
// when there is no main window).
void ApplyLanguageToInfo(TfrmInfo* dialog);
// The same with a given table.
void ApplyLanguageToInfo(TfrmInfo* dialog, const TLocale& locale);
