#pragma once

// Independent tasks over an index range on the worker pool of the calling arena. Each task writes
// only its own slots, so results do not depend on the number of threads; when tasks fail, the
// failure of the lowest failing index is rethrown, the one a sequential loop would meet first.
// Kept out of public headers (it pulls in TBB).

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace vantrel::geo_st {

template <class Task>
void run_indexed_tasks(std::size_t count, Task&& task, std::size_t grain = 1) {
  if (count == 0) return;
  if (count == 1) {
    task(std::size_t{0});
    return;
  }
  std::atomic<std::size_t> first_failure{count};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain == 0 ? 1 : grain),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        // Indices above a recorded failure may be skipped, never those below it.
                        if (i > first_failure.load(std::memory_order_relaxed)) return;
                        try {
                          task(i);
                        } catch (...) {
                          std::lock_guard<std::mutex> lock(failure_mutex);
                          if (i < first_failure.load(std::memory_order_relaxed)) {
                            first_failure.store(i, std::memory_order_relaxed);
                            failure = std::current_exception();
                          }
                          return;
                        }
                      }
                    });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vantrel::geo_st
