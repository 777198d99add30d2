// The two ways a method runs its computation with the interpreter lock released:
//
//   Model model = pool_job(self.n_threads, [&] { return core::fit(config, dataset, y); });
//   file_job([&] { core::write_model_file(model, path.string()); });
//
// Build every input first, with the lock held (conversions, NumPy views, datasets); inside the job
// touch no Python object. A job's exceptions reach the call's boundary, which turns registered
// component errors into ValueError (component_errors.h).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "frame/component_errors.h"
#include "frame/handle.h"
#include "frame/pool.h"

namespace vantrel::py {

// A fit or prediction, run in the worker pool of `n_threads` workers (absent: the machine's
// parallelism); its parallel loops use that pool's workers only.
template <class Work>
auto pool_job(std::optional<std::uint64_t> n_threads, Work&& work) {
  return without_gil([&] { return run_in_worker_pool(n_threads, work); });
}

// A save or load, on the calling thread. A component error's I/O case (a file that cannot be opened
// or created) raises OSError; its other cases ValueError, as everywhere.
template <class Work>
decltype(auto) file_job(Work&& work) {
  try {
    return without_gil(std::forward<Work>(work));
  } catch (const std::exception& error) {
    std::optional<DeferredException> converted = convert_registered_error(error, ErrorScope::File);
    if (converted) throw std::move(*converted);
    throw;
  }
}

}  // namespace vantrel::py
