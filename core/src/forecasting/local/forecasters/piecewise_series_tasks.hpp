#pragma once
// Per-series work of the piecewise forecasters on the process-wide pool, in batches: between two
// batches the calling thread checks for a request to stop, before anything has been replaced.
// Results go to their own index; the failure reported is the lowest failing series'.

#include <algorithm>
#include <cstddef>

#include <tbb/task_arena.h>

#include "forecasting/indexed_tasks.hpp"
#include "vantrel/core/interrupt.hpp"

namespace vantrel::forecasting::detail {

template <class Task>
void for_each_series_in_batches(std::size_t count, Task&& task) {
  const std::size_t batch =
      std::max<std::size_t>(64, 16 * static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())));
  for (std::size_t begin = 0; begin < count; begin += batch) {
    core::interruption_point();
    const std::size_t size = std::min(batch, count - begin);
    run_indexed_tasks(size, [&](std::size_t i) { task(begin + i); });
  }
}

}  // namespace vantrel::forecasting::detail
