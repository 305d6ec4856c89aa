// main() of every widget test binary: fake clock, an offscreen QApplication,
// and the modal-dialog watch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <deque>

#include "platform/TimeDate.h"
#include "support/FakeClock.h"
#include "support/ModalWatch.h"

namespace modal {
namespace {
std::deque<Answer> answers;
int limitMs = 10000;
// Guarded: a dialog that is gone no longer counts, even when the next one
// is made at the same address (a message box on the stack, then another).
QPointer<QWidget> current;
// The answer taken for the current dialog, held until the dialog is active.
Answer held;
int waitedMs = 0;
constexpr int kPollMs = 20;

void Poll() {
  QWidget* w = QApplication::activeModalWidget();
  if (!w) {
    current = nullptr;
    held = nullptr;
    return;
  }
  if (w != current) {
    current = w;
    waitedMs = 0;
    held = nullptr;
    if (!answers.empty()) {
      held = std::move(answers.front());
      answers.pop_front();
    }
  }
  // The platform makes a dialog the active window a little after it shows;
  // before that, keys reach it but its accelerators do not (a busy machine
  // shows the gap), so the answer waits for it as a user would.
  if (held && w->isActiveWindow()) {
    Answer a = std::move(held);
    held = nullptr;
    a(w);
    return;
  }
  waitedMs += kPollMs;
  if (waitedMs >= limitMs) {
    ADD_FAILURE() << (held ? "a modal dialog never became the active window: "
                           : "a modal dialog was left unanswered: ")
                  << w->metaObject()->className() << " \"" << w->windowTitle().toStdString()
                  << "\"";
    held = nullptr;
    if (auto* d = qobject_cast<QDialog*>(w)) d->reject(); else w->close();
    current = nullptr;
  }
}

class ClearBetweenTests : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { Clear(); }
};
}  // namespace

void Expect(Answer answer) { answers.push_back(std::move(answer)); }
int Pending() { return static_cast<int>(answers.size()) + (held ? 1 : 0); }
void Clear() {
  answers.clear();
  held = nullptr;
  limitMs = 10000;
}
void SetLimit(int ms) { limitMs = ms; }

void Install() {
  auto* t = new QTimer(qApp);
  QObject::connect(t, &QTimer::timeout, &Poll);
  t->start(kPollMs);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ClearBetweenTests);
}
}  // namespace modal

int main(int argc, char** argv) {
  // No test reaches the machine's system bus (its time-and-date service).
  setenv("DBUS_SYSTEM_BUS_ADDRESS", TW_NO_SYSTEM_BUS, 1);
  // Nor sees the machine's time daemons (chronyd, timesyncd) where no service answers.
  SetTimeDaemonProcDir("/nonexistent/tidewell-tests/proc");
  FakeClock();
  SetSystemClock(&FakeClock());
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                  : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  modal::Install();
  return RUN_ALL_TESTS();
}
