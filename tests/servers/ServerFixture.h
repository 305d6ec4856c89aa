// Shared pieces of the server-page tests: the main window and the Options
// dialog in a private program folder, message boxes answered and recorded,
// loopback HTTP fixture servers, and re-running a test inside a private
// network namespace.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Main.h"
#include "controls/Text.h"
#include "dialogs/Options.h"
#include "support/Helpers.h"
#include "ui_Options.h"

std::string ServersData(const std::string& name);  // a file under tests/data/servers

// What a message box showed.
struct TBoxSeen {
  bool shown = false;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool enabled = false;  // whether the box itself took input
};

// Answers the next modal dialog, a message box, by clicking its button of
// the given standard kind, and records what it showed into seen.
void AnswerBox(TBoxSeen& seen, QMessageBox::StandardButton click = QMessageBox::Ok);
// Answers the next modal dialog, the report question, by clicking the button
// with that object name ("Yes", "No", "OK", "Cancel").
void AnswerChoice(TBoxSeen& seen, const char* button);

class ServerPage : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes dat/server.dat in the program folder (before the main window is made).
  void WriteServerFile(const std::string& bytes);
  // The main window over the program folder (loads dat/ as the program does).
  void MakeMain();
  // Adds entries "name;location" to the list.
  void AddServers(const std::vector<std::string>& lines);
  // Opens the dialog as the tray does.
  TfrmOptions& Open();
  void Close();

  TPrefs& Prefs() { return *main_->Prefs; }
  Ui::frmOptions& ui() { return *dialog_->ui; }
  QString Status() { return ui().stbStatus->currentMessage(); }
  QString Text(int id) { return tw::Ui(main_->Locale->GetText(id)); }
  QStringList Items();
  std::vector<std::string> Names();  // the list's names, as stored
  std::string AppDir() const { return appDir_.path().toStdString() + "/"; }

  QTemporaryDir appDir_;
  std::unique_ptr<TfrmMain> main_;
  std::unique_ptr<TfrmOptions> dialog_;
};

// Runs the current test once more in a child process inside a new network
// namespace (loopback up, ping sockets open to every group), where no name
// resolves and nothing leaves the machine. In that child it returns true and
// the test goes on; in the parent it waits for the child, reports its
// outcome and returns false (a skip when namespaces are not permitted).
bool InPrivateNetwork();

// A fixture server process on 127.0.0.1 (the hand-off tests' process runner).
class TFixtureServer {
 public:
  // python3 -m http.server over tests/data/servers/www.
  bool StartFiles(std::string& why);
  // The scripted server of the hand-off tests (302, no status line, cut body, ...).
  bool StartScripted(std::string& why);
  std::string Url(const std::string& path) const;

 private:
  TServerProcess process_;
};

// A temporary folder, also made the current folder for its lifetime (so a
// command that ran by mistake would leave its files there).
class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  std::string path() const { return dir_.path().toStdString(); }
  QStringList Files() const;

 private:
  QTemporaryDir dir_;
  std::string oldCwd_;
};
