#pragma once
// Independent tasks over an index range on the process-wide pool, with the failure of the lowest
// failing index reported whatever the timing. Kept out of public headers (it pulls in TBB).

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace vantrel::forecasting::detail {

// The failure of the lowest failing index of a task range.
struct IndexedFailure {
  std::size_t index = 0;
  std::exception_ptr error;
};

// Runs task(i) for every i in [0, count) and gives the failure of the lowest failing index, if any.
// Indices above a recorded failure may be skipped, never indices below it, so the failure given is the
// one a sequential loop would meet first, and every task below it has run to completion.
template <class Task>
std::optional<IndexedFailure> run_indexed_tasks_collect(std::size_t count, Task&& task, std::size_t grain = 1) {
  if (count == 0) return std::nullopt;
  std::atomic<std::size_t> first_failure{count};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain == 0 ? 1 : grain),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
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
  if (!failure) return std::nullopt;
  return IndexedFailure{first_failure.load(), failure};
}

// Runs task(i) for every i in [0, count). When tasks throw, the exception of the lowest index is
// rethrown unchanged (its dynamic type kept); indices above a recorded failure may be skipped, never
// indices below it, so the reported failure is the one a sequential loop would meet first.
template <class Task>
void run_indexed_tasks(std::size_t count, Task&& task, std::size_t grain = 1) {
  if (auto failure = run_indexed_tasks_collect(count, task, grain)) std::rethrow_exception(failure->error);
}

}  // namespace vantrel::forecasting::detail
