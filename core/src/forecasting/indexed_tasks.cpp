// The public entry to the ordered task runner, so that engines outside core share it without
// including the pool's headers.

#include "forecasting/indexed_tasks.hpp"
#include "vantrel/forecasting/engine_support.hpp"

namespace vantrel::forecasting {

void run_indexed_tasks(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t grain) {
  detail::run_indexed_tasks(count, task, grain);
}

}  // namespace vantrel::forecasting
