#include "vantrel/core/interrupt.hpp"

#include <tbb/task_group.h>

#include "vantrel/accel/interrupt.hpp"

namespace vantrel::core {

void interruption_point() {
  // Only the thread that started a computation sees the host's request; it cancels the parallel
  // work it started, and the threads running that work stop here.
  if (tbb::is_current_task_group_canceling()) throw accel::Interrupted();
#if VANTREL_CORE_HAS_ACCELERATOR
  accel::check_interrupt();
#endif
}

}  // namespace vantrel::core
