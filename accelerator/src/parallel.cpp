#include "vantrel/accel/parallel.hpp"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "loop_stop.hpp"
#include "vantrel/accel/interrupt.hpp"

namespace vantrel::accel::detail {

namespace {

thread_local const LoopStop* innermost = nullptr;

// One loop's chunks, handed out in index order to whichever thread asks next. Because chunks
// start in order, every chunk below a failed one has started, and runs to its end, when the
// failure is recorded.
class ChunkLoop {
 public:
  ChunkLoop(std::size_t n, std::size_t grain, ChunkCall call, void* body)
      : n_(n), grain_(grain), chunks_(n / grain + (n % grain != 0)), call_(call), body_(body) {
    stop_.outer = innermost;
  }

  std::size_t chunks() const { return chunks_; }

  // Runs chunks until none is left or the loop stops.
  void work() {
    const WorkingFor scope(&stop_);
    while (true) {
      const std::size_t c = next_.fetch_add(1, std::memory_order_relaxed);
      if (c >= chunks_ || stop_.requested.load(std::memory_order_relaxed) ||
          c > lowest_failed_.load(std::memory_order_relaxed)) {
        return;
      }
      const std::size_t begin = c * grain_;
      try {
        check_interrupt();
        call_(body_, begin, std::min(begin + grain_, n_));
      } catch (const Interrupted&) {
        stop(std::current_exception());
        return;
      } catch (...) {
        // Only the lowest failure is kept alive: when memory runs out, every chunk may fail at
        // once, and holding all their exceptions would exhaust the runtime's emergency store.
        const std::lock_guard<std::mutex> lock(guard_);
        if (c < lowest_failed_.load(std::memory_order_relaxed)) {
          lowest_failed_.store(c, std::memory_order_relaxed);
          failure_ = std::current_exception();
        }
        return;
      }
    }
  }

  // Looks for a request to stop until `busy` threads are done, at short intervals: the last
  // chunks run on other threads, which cannot ask the host themselves but see the loop stop at
  // their own next check.
  void watch(const std::atomic<int>& busy) {
    const WorkingFor scope(&stop_);
    while (busy.load(std::memory_order_acquire) > 0) {
      try {
        check_interrupt();
      } catch (const Interrupted&) {
        stop(std::current_exception());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void rethrow_failure() const {
    if (interruption_) std::rethrow_exception(interruption_);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void stop(std::exception_ptr interruption) {
    stop_.requested.store(true, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(guard_);
    if (!interruption_) interruption_ = std::move(interruption);
  }

  const std::size_t n_, grain_, chunks_;
  const ChunkCall call_;
  void* const body_;
  LoopStop stop_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> lowest_failed_{static_cast<std::size_t>(-1)};
  std::mutex guard_;
  std::exception_ptr failure_;
  std::exception_ptr interruption_;
};

}  // namespace

const LoopStop* innermost_loop() noexcept { return innermost; }

bool loop_stop_requested() noexcept {
  for (const LoopStop* loop = innermost; loop != nullptr; loop = loop->outer) {
    if (loop->requested.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

WorkingFor::WorkingFor(const LoopStop* loop) noexcept : saved_(innermost) { innermost = loop; }
WorkingFor::~WorkingFor() { innermost = saved_; }

void run_chunks(std::size_t n, std::size_t grain, ChunkCall call, void* body) {
  if (n == 0) return;
  if (grain == 0) grain = 1;
  if (n <= grain) {
    check_interrupt();
    call(body, 0, n);
    return;
  }
  ChunkLoop loop(n, grain, call, body);
  const int helpers = static_cast<int>(std::min<std::size_t>(
      loop.chunks() - 1, static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()) - 1)));
  // Helpers count as busy only while they take chunks; one that starts after the last chunk was
  // taken returns at once, so the caller never waits for a helper no thread has picked up.
  std::atomic<int> busy{0};
  tbb::task_group group;
  for (int h = 0; h < helpers; ++h) {
    try {
      group.run([&] {
        busy.fetch_add(1, std::memory_order_acq_rel);
        loop.work();
        busy.fetch_sub(1, std::memory_order_acq_rel);
      });
    } catch (...) {
      break;  // no memory for another helper: the threads already asked take its chunks
    }
  }
  loop.work();
  loop.watch(busy);
  group.wait();
  loop.rethrow_failure();
}

}  // namespace vantrel::accel::detail
