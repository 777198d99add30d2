#pragma once

// A stand-in Metal device for tests: buffers are host memory, "compilation" accepts the
// backend's own kernel texts, and each dispatch runs the kernel's C++ translation once per
// thread index. Failures of every step can be injected, and every object it creates is counted.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "metal_backend/device.hpp"

namespace vantrel::accel::metal::testing {

struct StandInOptions {
  bool no_device = false;
  std::string compile_error;     // compilation fails with this description
  std::string compile_warning;   // the library comes back together with this text
  std::string missing_function;  // this function is absent from every library
  std::string pipeline_error;    // pipeline creation fails with this description ...
  std::string pipeline_error_for;  // ... for this function only (all when empty)
  std::size_t thread_execution_width = 4;
  std::optional<std::size_t> failing_buffer;  // the buffer creation with this ordinal fails
  std::string command_buffer_error;  // committed work ends in error without running
};

struct DispatchRecord {
  std::string function;
  GridSize grid;
  GridSize threadgroup;
  std::vector<std::size_t> offsets;  // binding offsets by argument index
};

struct StandInState {
  StandInOptions options;
  std::atomic<int> devices{0};
  std::atomic<int> compilations{0};
  std::atomic<int> pipelines{0};
  std::atomic<int> queues{0};
  std::atomic<int> command_buffers{0};
  std::atomic<int> buffers_created{0};
  std::atomic<int> live_buffers{0};
  std::atomic<int> pool_pushes{0};
  std::atomic<int> pool_pops{0};

  std::mutex mutex;
  std::vector<DispatchRecord> dispatches;  // guarded by mutex

  std::vector<DispatchRecord> dispatch_log() {
    std::lock_guard lock(mutex);
    return dispatches;
  }
};

class StandInProvider final : public DeviceProvider {
 public:
  StandInProvider() : state_(std::make_shared<StandInState>()) {}

  std::shared_ptr<Device> create_system_default_device() override;
  void* autorelease_pool_push() override;
  void autorelease_pool_pop(void* pool) override;

  StandInState& state() { return *state_; }
  StandInOptions& options() { return state_->options; }

 private:
  std::shared_ptr<StandInState> state_;
};

}  // namespace vantrel::accel::metal::testing
