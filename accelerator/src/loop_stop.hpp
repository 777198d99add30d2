#pragma once

// The parallel loops a thread is working for, so that a request to stop that one thread notices
// (only the thread that released the interpreter lock can ask the host) reaches every thread
// working for the same loop, and for the loops inside it, at their next check_interrupt().

#include <atomic>

namespace vantrel::accel::detail {

struct LoopStop {
  std::atomic<bool> requested{false};
  const LoopStop* outer = nullptr;  // the loop the thread that started this one was working for
};

// The innermost loop the calling thread works for, or null.
const LoopStop* innermost_loop() noexcept;

// Whether the innermost loop of the calling thread, or a loop around it, was asked to stop.
bool loop_stop_requested() noexcept;

// Marks the calling thread as working for `loop` for the scope's lifetime.
class WorkingFor {
 public:
  explicit WorkingFor(const LoopStop* loop) noexcept;
  ~WorkingFor();
  WorkingFor(const WorkingFor&) = delete;
  WorkingFor& operator=(const WorkingFor&) = delete;

 private:
  const LoopStop* saved_;
};

}  // namespace vantrel::accel::detail
