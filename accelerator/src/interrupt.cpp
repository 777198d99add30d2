#include "vantrel/accel/interrupt.hpp"

#include <atomic>

namespace vantrel::accel {

namespace {
std::atomic<InterruptPoll> installed_poll{nullptr};
}  // namespace

void set_interrupt_poll(InterruptPoll poll) noexcept { installed_poll.store(poll, std::memory_order_release); }

void check_interrupt() {
  const InterruptPoll poll = installed_poll.load(std::memory_order_acquire);
  if (poll != nullptr && poll()) throw Interrupted();
}

}  // namespace vantrel::accel
