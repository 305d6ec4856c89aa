// Several blocking calls at once: RunEach runs task(i) for every index on a
// small pool of threads, at most width at a time, and returns when all have
// ended. Each thread carries the caller's cancellation handle as its
// CurrentCancel, so the waits below a task end with the whole run; once the
// handle fires no further index is begun.
#pragma once

#include <cstddef>
#include <functional>

class TCancel;

// Runs task(0) .. task(count - 1), at most width (at least 1) at a time, each
// index once, on threads of their own; the call returns when every task begun
// has ended. A task that throws ends the run: the tasks already running end,
// none begins, and the first exception is thrown again here. cancel may be
// null.
void RunEach(std::size_t count, std::size_t width, const TCancel* cancel,
             const std::function<void(std::size_t index)>& task);
