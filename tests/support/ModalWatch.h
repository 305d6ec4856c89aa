// Answers modal dialogs in widget tests. A test queues answers; each modal
// dialog that opens is handed to the next one as soon as it is the active
// window (so keys and accelerators reach it). A modal dialog that nobody
// answers within the limit fails the running test and is closed, so a test
// never hangs on a message box.
#pragma once

#include <functional>

class QWidget;

namespace modal {

using Answer = std::function<void(QWidget* dialog)>;

// Queues an answer for the next modal dialog.
void Expect(Answer answer);
// Answers still queued (a test usually checks this is 0 at its end).
int Pending();
// Drops queued answers (the GUI main does this between tests).
void Clear();
// How long an unanswered modal dialog may stay open (ms; default 10000).
void SetLimit(int ms);

// Installed by the GUI test main.
void Install();

}  // namespace modal
