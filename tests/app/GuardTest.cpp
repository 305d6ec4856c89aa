// The application object: its last-resort guard (an exception that escapes an
// event handler is shown in a message box with its message, and the program
// goes on), and the session manager's quit request.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <stdexcept>

#include "Application.h"
#include "Main.h"

namespace {

TEST(Guard, EscapedExceptionIsShownAndTheLoopGoesOn) {
  int argc = 1;
  char name[] = "guard";
  char* argv[] = {name, nullptr};
  TApplication app(argc, argv);

  // Each step runs once the box of the one before has been answered.
  bool after = false;
  const std::function<void()> steps[] = {
      [] { throw std::runtime_error("the disk is on fire"); },
      [] { throw 42; },  // not an exception class: an empty message
      [&] {
        after = true;
        QCoreApplication::exit(0);
      },
  };
  std::size_t next = 0;
  auto runNext = [&] { QTimer::singleShot(0, steps[next++]); };

  QStringList shown, titles;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown << box->text();
      titles << box->windowTitle();
      box->accept();
      runNext();
    }
  });
  answer.start(10);
  runNext();
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });

  EXPECT_EQ(app.exec(), 0) << "the loop did not go on";
  EXPECT_TRUE(after);
  EXPECT_EQ(shown, QStringList({"the disk is on fire", ""}));
  EXPECT_EQ(titles, QStringList({"Tidewell", "Tidewell"}));
}

}  // namespace

namespace {

// The session manager asks the application to quit by sending it a Quit
// event; that ends the program as Exit does, an open dialog closed first.
TEST(SessionEnd, QuitRequestClosesTheDialogAndEndsTheLoop) {
  int argc = 1;
  char name[] = "session";
  char* argv[] = {name, nullptr};
  TApplication app(argc, argv);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid() && QDir().mkpath(dir.path() + "/dat"));
  auto form = std::make_unique<TfrmMain>(dir.path().toStdString() + "/");

  auto* dialog = new QDialog(form.get());  // owned by the window, as the program's dialogs are
  bool closed = false;
  QObject::connect(dialog, &QDialog::rejected, [&] { closed = true; });
  QTimer::singleShot(0, form.get(), [&] { form->ExecModal(*dialog); });
  QTimer::singleShot(0, dialog, [&] {
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(&app, &quit);  // what the session manager sends
  });
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });

  EXPECT_EQ(app.exec(), 0);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(form->QuitRequested());
  form.reset();
  EXPECT_TRUE(QFile::exists(dir.path() + "/dat/config.dat")) << "the settings were not saved";
}

}  // namespace
