#pragma once
// Independent tasks over an index range on the process-wide pool, with the failure of the lowest
// failing index reported whatever the timing. Kept out of public headers (it pulls in TBB).
//
// Stopping (Ctrl-C): only the thread that started the computation can see a request to stop
// (vantrel/core/interrupt.hpp). Every task starts at an interruption point; the first task that
// stops cancels the run, and the tasks still running on other threads stop at their own next
// interruption point. When the starting thread has no task left to start, it keeps answering
// requests while the other threads finish theirs, so a stop never waits for the longest task.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "vantrel/accel/interrupt.hpp"
#include "vantrel/core/interrupt.hpp"

namespace vantrel::forecasting::detail {

// The failure of the lowest failing index of a task range.
struct IndexedFailure {
  std::size_t index = 0;
  std::exception_ptr error;
};

inline bool is_interruption(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const accel::Interrupted&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The shared state of one run: its lowest failure and whether it was asked to stop.
class IndexedRun {
 public:
  explicit IndexedRun(std::size_t count) : first_failure_(count) {}

  // Whether task i need not start: a lower task failed, or the run stops.
  bool skips(std::size_t i) const {
    return i > first_failure_.load(std::memory_order_relaxed) || stopped_.load(std::memory_order_relaxed);
  }
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

  // Records the failure of task i; a stop request cancels every task of the run.
  void fail(std::size_t i, std::exception_ptr error) {
    if (is_interruption(error)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!interruption_) interruption_ = std::move(error);
      }
      stopped_.store(true, std::memory_order_relaxed);
      context_.cancel_group_execution();
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < first_failure_.load(std::memory_order_relaxed)) {
      first_failure_.store(i, std::memory_order_relaxed);
      failure_ = std::move(error);
    }
  }

  // A stop outranks every failure: the tasks below a failure may not all have run.
  std::optional<IndexedFailure> result() {
    if (interruption_) return IndexedFailure{0, interruption_};
    if (failure_) return IndexedFailure{first_failure_.load(), failure_};
    return std::nullopt;
  }

  tbb::task_group_context& context() { return context_; }

 private:
  std::atomic<std::size_t> first_failure_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::exception_ptr failure_;
  std::exception_ptr interruption_;
  tbb::task_group_context context_;
};

// Whether the calling thread runs a task handed out by a run. A run started outside any such task
// is started by the thread a stop request reaches; one started inside a task is nested in a run
// that already answers them, and runs as an ordinary parallel loop.
inline thread_local bool running_handed_out_task = false;

class HandedOutTask {
 public:
  HandedOutTask() : outer_(running_handed_out_task) { running_handed_out_task = true; }
  ~HandedOutTask() { running_handed_out_task = outer_; }
  HandedOutTask(const HandedOutTask&) = delete;
  HandedOutTask& operator=(const HandedOutTask&) = delete;

 private:
  bool outer_;
};

// On the thread that answers stop requests: the tasks are handed out in chunks of `grain` to this
// thread and to helpers on the pool; once none is left to hand out, this thread waits for the
// helpers' tasks and answers stop requests meanwhile.
template <class Attempt>
void run_answering_stop_requests(IndexedRun& run, std::size_t count, std::size_t grain, std::size_t helpers,
                                 Attempt& attempt) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> settled{0};
  std::mutex mutex;
  std::condition_variable all_settled;
  const auto drain = [&] {
    for (;;) {
      const std::size_t begin = next.fetch_add(grain, std::memory_order_relaxed);
      if (begin >= count) return;
      const std::size_t end = std::min(count, begin + grain);
      for (std::size_t i = begin; i < end; ++i) attempt(i);
      if (settled.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == count) {
        std::lock_guard<std::mutex> lock(mutex);
        all_settled.notify_all();
      }
    }
  };
  tbb::task_group group(run.context());
  for (std::size_t k = 0; k < helpers; ++k) {
    group.run([&] {
      const HandedOutTask task;
      drain();
    });
  }
  drain();
  std::unique_lock<std::mutex> lock(mutex);
  while (settled.load(std::memory_order_acquire) < count && !run.stopped()) {
    all_settled.wait_for(lock, std::chrono::milliseconds(20));
    if (settled.load(std::memory_order_acquire) == count) break;
    lock.unlock();
    try {
      core::interruption_point();
    } catch (...) {
      run.fail(count, std::current_exception());
    }
    lock.lock();
  }
  lock.unlock();
  group.wait();
}

// Runs task(i) for every i in [0, count) and gives the failure of the lowest failing index, if any.
// Indices above a recorded failure may be skipped, never indices below it, so the failure given is the
// one a sequential loop would meet first, and every task below it has run to completion. A stop
// request is given as the failure of index 0.
template <class Task>
std::optional<IndexedFailure> run_indexed_tasks_collect(std::size_t count, Task&& task, std::size_t grain = 1) {
  if (count == 0) return std::nullopt;
  if (grain == 0) grain = 1;
  IndexedRun run(count);
  auto attempt = [&](std::size_t i) {
    if (run.skips(i)) return;
    try {
      core::interruption_point();
      task(i);
    } catch (...) {
      run.fail(i, std::current_exception());
    }
  };
  const std::size_t chunks = (count + grain - 1) / grain;
  const auto concurrency = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t helpers = std::min(chunks, concurrency) - 1;
  if (helpers > 0 && !running_handed_out_task) {
    run_answering_stop_requests(run, count, grain, helpers, attempt);
  } else {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, grain),
        [&](const tbb::blocked_range<std::size_t>& range) {
          const HandedOutTask task;
          for (std::size_t i = range.begin(); i != range.end(); ++i) attempt(i);
        },
        run.context());
  }
  return run.result();
}

// Runs task(i) for every i in [0, count). When tasks throw, the exception of the lowest index is
// rethrown unchanged (its dynamic type kept); indices above a recorded failure may be skipped, never
// indices below it, so the reported failure is the one a sequential loop would meet first.
template <class Task>
void run_indexed_tasks(std::size_t count, Task&& task, std::size_t grain = 1) {
  if (auto failure = run_indexed_tasks_collect(count, task, grain)) std::rethrow_exception(failure->error);
}

}  // namespace vantrel::forecasting::detail
