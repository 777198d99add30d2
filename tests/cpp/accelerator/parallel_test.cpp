// Parallel loops that fail and stop like a plain loop: the lowest failing chunk reports, chunks
// above a failure may be skipped, a request to stop ends the loop early, and a storm of
// allocation failures is reported once.

#include <atomic>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/parallel.hpp"

namespace vantrel::accel {
namespace {

// Sets a poll for the test's duration and clears it again whatever happens.
class PollGuard {
 public:
  explicit PollGuard(InterruptPoll poll) { set_interrupt_poll(poll); }
  ~PollGuard() { set_interrupt_poll(nullptr); }
  PollGuard(const PollGuard&) = delete;
  PollGuard& operator=(const PollGuard&) = delete;
};

TEST(ParallelChunks, EveryIndexRunsOnceInItsChunk) {
  struct Case {
    std::size_t n, grain;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{7, 0}, Case{10, 3}, Case{100000, 64}}) {
    SCOPED_TRACE(std::to_string(c.n) + " by " + std::to_string(c.grain));
    std::vector<int> seen(c.n, 0);
    const std::size_t grain = c.grain == 0 ? 1 : c.grain;
    for_each_chunk(c.n, c.grain, [&](std::size_t begin, std::size_t end) {
      EXPECT_EQ(begin % grain, 0u);
      EXPECT_EQ(end, std::min(begin + grain, c.n));
      for (std::size_t i = begin; i < end; ++i) ++seen[i];
    });
    EXPECT_EQ(std::vector<int>(c.n, 1), seen);
  }
}

TEST(ParallelChunks, LowestFailingIndexReportsAndHigherChunksAreSkipped) {
  for (int repeat = 0; repeat < 20; ++repeat) {
    std::atomic<std::size_t> ran{0};
    try {
      for_each_index(200000, 1, [&](std::size_t i) {
        ++ran;
        if (i % 1000 == 999) throw std::runtime_error("index " + std::to_string(i));
      });
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "index 999");
    }
    // Indices below the failure all run; most of those above it never start.
    EXPECT_GE(ran.load(), 1000u);
    EXPECT_LT(ran.load(), 100000u);
  }
}

// Every chunk failing for want of memory (what an over-large request does on every thread) ends
// in one std::bad_alloc for the caller, not in the runtime's emergency store running dry.
TEST(ParallelChunks, AllocationFailureInEveryChunkIsReportedOnce) {
  std::atomic<std::size_t> ran{0};
  EXPECT_THROW(for_each_index(1000000, 1,
                              [&](std::size_t) {
                                ++ran;
                                throw std::bad_alloc();
                              }),
               std::bad_alloc);
  EXPECT_LT(ran.load(), 1000000u);
}

std::atomic<bool> stop_requested{false};

TEST(ParallelChunks, RequestToStopEndsTheLoopWhateverElseFailed) {
  const PollGuard guard([] { return stop_requested.load(); });
  stop_requested = false;
  std::atomic<std::size_t> ran{0};
  EXPECT_THROW(for_each_index(1000000, 1,
                              [&](std::size_t i) {
                                ++ran;
                                if (i == 500000) throw std::runtime_error("later failure");
                                if (ran.load() == 1000) stop_requested = true;
                              }),
               Interrupted);
  EXPECT_LT(ran.load(), 500000u);

  // A body's own Interrupted stops the loop the same way, and a loop of one chunk asks first.
  stop_requested = false;
  ran = 0;
  EXPECT_THROW(for_each_index(1000000, 1,
                              [&](std::size_t i) {
                                ++ran;
                                if (i == 10) throw Interrupted();
                              }),
               Interrupted);
  EXPECT_LT(ran.load(), 500000u);
  stop_requested = true;
  ran = 0;
  EXPECT_THROW(for_each_chunk(5, 10, [&](std::size_t, std::size_t) { ++ran; }), Interrupted);
  EXPECT_EQ(ran.load(), 0u);
  stop_requested = false;
}

// Only the thread that started a loop can ask the host (the interpreter's signal handlers run on
// one thread); once it is told to stop, bodies running on the other threads, in this loop and in
// loops nested in it, stop at their own next check instead of running to their end.
std::atomic<std::thread::id> asking_thread{};

TEST(ParallelChunks, AStopSeenByTheCallerReachesBodiesOnEveryThread) {
  const PollGuard guard([] { return stop_requested.load() && std::this_thread::get_id() == asking_thread.load(); });
  asking_thread = std::this_thread::get_id();
  stop_requested = false;
  constexpr std::size_t kLong = std::size_t{1} << 40;  // steps no body reaches
  std::atomic<std::size_t> steps{0};
  const auto long_body = [&](std::size_t) {
    for (std::size_t step = 0; step < kLong; ++step) {
      if (step % 1024 == 0) check_interrupt();
      if (++steps == 100000) stop_requested = true;
    }
  };
  EXPECT_THROW(for_each_index(64, 1, long_body), Interrupted);
  // Every body stopped long before its end.
  EXPECT_LT(steps.load(), kLong);
  // Nested: each outer chunk runs a loop of its own on whatever threads are free.
  stop_requested = false;
  steps = 0;
  EXPECT_THROW(for_each_index(8, 1, [&](std::size_t) { for_each_index(64, 1, long_body); }), Interrupted);
  EXPECT_LT(steps.load(), kLong);
  stop_requested = false;
  asking_thread = std::thread::id{};
}

// The engines' plain pool loops (tbb::parallel_for, the forecasting engines' indexed tasks) stop by
// cancelling their task group when the asking thread's body is interrupted: the bodies still running
// on other threads stop at their next check instead of running to their end.
TEST(ParallelChunks, AStopReachesTheOtherBodiesOfACancelledTaskGroup) {
  const PollGuard guard([] { return stop_requested.load() && std::this_thread::get_id() == asking_thread.load(); });
  asking_thread = std::this_thread::get_id();
  stop_requested = false;
  constexpr std::size_t kLong = std::size_t{1} << 28;
  std::atomic<std::size_t> steps{0};
  std::atomic<int> finished{0};
  EXPECT_THROW(tbb::parallel_for(0, 64, 1,
                                 [&](int) {
                                   for (std::size_t step = 0; step < kLong; ++step) {
                                     if (step % 1024 == 0) check_interrupt();
                                     if (++steps == 100000) stop_requested = true;
                                   }
                                   ++finished;
                                 }),
               Interrupted);
  EXPECT_EQ(finished.load(), 0);

  // Without a host at all: a task of a group being cancelled learns of it at its check.
  set_interrupt_poll(nullptr);
  tbb::task_group group;
  std::atomic<bool> stopped{false};
  group.run([&] {
    group.cancel();
    try {
      check_interrupt();
    } catch (const Interrupted&) {
      stopped = true;
    }
  });
  group.wait();
  EXPECT_TRUE(stopped.load());
  stop_requested = false;
  asking_thread = std::thread::id{};
}

}  // namespace
}  // namespace vantrel::accel
