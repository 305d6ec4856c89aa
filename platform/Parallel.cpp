/*
 * Runs the tasks on worker threads that each take the next index from a shared atomic counter
 * until the counter passes count, a task has thrown or cancel fires.
 */
#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Cancel.h"

void RunEach(std::size_t count, std::size_t width, const TCancel* cancel,
             const std::function<void(std::size_t index)>& task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex errorMutex;

  auto take = [&] {
    const TCurrentCancel current(cancel);
    for (;;) {
      if (failed.load() || (cancel && cancel->Cancelled())) return;
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        task(index);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(errorMutex);
        // Only the first exception is kept; later ones are dropped, though each still sets failed.
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };

  // Example: count 3 and width 8 give 3 threads, while width 0 counts as 1, so the caller's own
  // thread runs every task.
  const std::size_t threads = std::min(count, std::max<std::size_t>(width, 1));
  std::vector<std::thread> pool;
  if (threads > 1) {
    pool.reserve(threads);
    try {
      for (std::size_t i = 0; i < threads; ++i) pool.emplace_back(take);
    } catch (const std::system_error&) {
      // No further thread could be made: the ones there are share the work.
    }
  }
  if (pool.empty() && count > 0) take();  // one at a time needs no thread of its own
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}
