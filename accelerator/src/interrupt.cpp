#include "vantrel/accel/interrupt.hpp"

#include <atomic>

#include <tbb/task_group.h>

#include "loop_stop.hpp"

namespace vantrel::accel {

namespace {
std::atomic<InterruptPoll> installed_poll{nullptr};
}  // namespace

void set_interrupt_poll(InterruptPoll poll) noexcept { installed_poll.store(poll, std::memory_order_release); }

void check_interrupt() {
  const InterruptPoll poll = installed_poll.load(std::memory_order_acquire);
  if (poll != nullptr && poll()) throw Interrupted();
  // Another thread working for the same loop may have been asked to stop, or the task group this
  // thread works in was cancelled (the engines' indexed tasks cancel theirs when one of them is
  // stopped): only the thread that started the computation can ask the host, so the threads
  // helping it learn of a stop here.
  if (detail::loop_stop_requested() || tbb::is_current_task_group_canceling()) throw Interrupted();
}

}  // namespace vantrel::accel
