#include "vantrel/accel/interrupt.hpp"

#include <atomic>

#include "loop_stop.hpp"

namespace vantrel::accel {

namespace {
std::atomic<InterruptPoll> installed_poll{nullptr};
}  // namespace

void set_interrupt_poll(InterruptPoll poll) noexcept { installed_poll.store(poll, std::memory_order_release); }

void check_interrupt() {
  const InterruptPoll poll = installed_poll.load(std::memory_order_acquire);
  if (poll != nullptr && poll()) throw Interrupted();
  // Another thread working for the same loop may have been asked to stop.
  if (detail::loop_stop_requested()) throw Interrupted();
}

}  // namespace vantrel::accel
