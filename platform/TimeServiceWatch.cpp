/*
 * Keeps the last system time-service state by running the given read on a TWorker, one read at a
 * time, and signals changed() only when an answer's flags differ.
 */
#include "TimeServiceWatch.h"

#include "Worker.h"

TTimeServiceWatch::TTimeServiceWatch(std::function<TSystemTimeService()> read, QObject* parent)
    : QObject(parent), read_(std::move(read)), worker_(new TWorker(this)) {}

bool TTimeServiceWatch::Reading() const { return worker_->Busy(); }

void TTimeServiceWatch::Refresh() {
  if (worker_->Busy()) return;
  // The worker lambda captures its own copy of read_, not a reference to this object.
  worker_->Start([read = read_](const TCancel&) { return read(); },
                 [this](TSystemTimeService state) {
                   const bool differs = state.active != last_.active ||
                                        state.synchronized != last_.synchronized;
                   last_ = state;
                   if (differs) emit changed();
                 });
}
