// The worker pools that the methods of every family run their computations in: one pool per
// requested size, built on first use and kept for the life of the process, so a second fit with the
// same n_threads starts no thread. Call with the interpreter lock released (jobs.h does).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace vantrel::py {

// Runs `job` inside the pool of `n_threads` workers (absent: the machine's available parallelism)
// and waits for it; parallel loops inside the job run on that pool's workers. Throws ValueError
// "invalid input: {}" when no pool can be given ("thread-pool cache poisoned", or the pool's build
// failure); the job's own exceptions reach the caller unchanged.
void run_job_in_worker_pool(std::optional<std::uint64_t> n_threads, const std::function<void()>& job);

// The size a request resolves to.
std::uint64_t resolved_pool_size(std::optional<std::uint64_t> n_threads);

template <class Job>
auto run_in_worker_pool(std::optional<std::uint64_t> n_threads, Job&& job) {
  using Result = std::invoke_result_t<Job&>;
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    run_job_in_worker_pool(n_threads, [&] {
      try {
        job();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<Result> result;
    run_job_in_worker_pool(n_threads, [&] {
      try {
        result.emplace(job());
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

}  // namespace vantrel::py
