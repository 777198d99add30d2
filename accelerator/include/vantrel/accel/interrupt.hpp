#pragma once

// Stopping long computations on request. Fits, searches and trainings call check_interrupt() at
// their natural boundaries (a boosting round, an epoch, a candidate); when the host has a pending
// request to stop (the Python module: a KeyboardInterrupt from Ctrl-C), it throws Interrupted,
// which unwinds the computation before anything it would have changed is replaced.

#include <cstddef>
#include <exception>

namespace vantrel::accel {

class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

// Tells whether the host asks the computation running on the calling thread to stop. It must be
// cheap when there is nothing to do, and may be called from any thread.
using InterruptPoll = bool (*)();

// Installed once by the host; without one, check_interrupt() throws only for the stops below that
// come from other threads.
void set_interrupt_poll(InterruptPoll poll) noexcept;

// Throws Interrupted when the installed poll asks to stop, when a parallel loop the calling thread
// works for (accel/parallel.hpp) was stopped by another of its threads, or when the task group it
// works in is being cancelled (its work will be thrown away: it stops rather than finish it).
void check_interrupt();

// For loops of many short steps: check_interrupt() at step 0 and then every `stride` steps
// (`stride` a power of two), so a poll costs nothing beside the work between two of them.
inline void check_interrupt_every(std::size_t step, std::size_t stride) {
  if ((step & (stride - 1)) == 0) check_interrupt();
}

}  // namespace vantrel::accel
