/*
 * Cancel sets the atomic flag once and bumps the eventfd, leaving it readable. PollOrCancel polls
 * that descriptor beside the caller's own. A thread-local pointer, saved and restored by
 * TCurrentCancel, lets nested waits find the handle.
 */
#include "Cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {
thread_local const TCancel* current = nullptr;
}  // namespace

const TCancel* CurrentCancel() { return current; }

TCurrentCancel::TCurrentCancel(const TCancel* cancel) : previous_(current) { current = cancel; }

TCurrentCancel::~TCurrentCancel() { current = previous_; }

TCancel::TCancel() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TCancel::~TCancel() {
  if (fd_ >= 0) close(fd_);
}

void TCancel::Cancel() {
  // Only the first Cancel writes. The counter is never read back, so the descriptor stays
  // readable.
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
  }
}

int PollOrCancel(pollfd& p, int timeoutMs, const TCancel* cancel) {
  if (!cancel) return poll(&p, 1, timeoutMs);
  if (cancel->Cancelled()) {
    errno = ECANCELED;
    return -1;
  }
  if (cancel->Fd() < 0) return poll(&p, 1, timeoutMs);
  pollfd both[2] = {p, {cancel->Fd(), POLLIN, 0}};
  const int r = poll(both, 2, timeoutMs);
  // Cancellation wins even when p became ready in the same poll.
  if (r > 0 && (both[1].revents & POLLIN)) {
    errno = ECANCELED;
    return -1;
  }
  p.revents = both[0].revents;
  return r;
}
