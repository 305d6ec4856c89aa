// The application's last-resort guard: an exception that escapes an event
// handler is shown in a message box with its message, and the program goes on.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "Application.h"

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
