// The one way the boosting classes run engine work from a method: with the interpreter lock
// released, engine failures converted to their Python exceptions.
#pragma once

#include <cstdint>
#include <optional>

#include "boosting/engine_errors.h"
#include "boosting/worker_pool.h"
#include "frame/handle.h"

namespace vantrel::py::boosting {

// A fit or prediction job, run in the worker pool of `n_threads` (absent: the machine's parallelism).
template <class Work>
auto pool_job(std::optional<std::uint64_t> n_threads, Work&& work) {
  return engine_call([&] { return without_gil([&] { return run_in_worker_pool(n_threads, work); }); });
}

// A save or load, on the calling thread; an I/O failure raises OSError.
template <class Work>
decltype(auto) file_job(Work&& work) {
  return file_call([&]() -> decltype(auto) { return without_gil(work); });
}

}  // namespace vantrel::py::boosting
