#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/accel/backend.hpp"

namespace vantrel::accel {

// The threshold most callers use for accelerating a call.
inline constexpr std::size_t default_minimum_accelerated_size = 16384;

struct AcceleratorWorkloadDecision {
  std::string requested;
  std::string selected;
  std::string executed;  // the selected backend when accelerated, else "cpu"
  std::string operation;
  std::size_t workload_size = 0;
  std::size_t minimum_accelerated_size = 0;
  bool accelerated = false;
  std::optional<std::string> fallback_reason;  // only when a non-cpu selection stays on the CPU

  friend bool operator==(const AcceleratorWorkloadDecision&,
                         const AcceleratorWorkloadDecision&) = default;
};

// Never throws. Any selected text other than "cpu" counts as an accelerator.
AcceleratorWorkloadDecision accelerator_workload_decision(const BackendSelection& selection,
                                                          AcceleratorOperation operation,
                                                          std::size_t workload_size,
                                                          std::size_t minimum_accelerated_size);

struct AcceleratorDispatchReport {
  std::string requested;
  std::string selected;
  std::string operation;  // always "vector_add_f32"
  std::size_t len = 0;
  double checksum = 0.0;
  double expected_checksum = 0.0;
  double elapsed_ms = 0.0;
  bool accelerated = false;
};

// Self-check of a backend: adds i * 0.5 and i * 1.5 over `length` elements (0 counts as 1) on
// the resolved backend. Throws AcceleratorError for name errors and backend failures, and
// CapacityExceeded ("len {} is too large: ...") for a length whose three vectors no memory of this
// process could hold.
AcceleratorDispatchReport accelerator_dispatch_report(std::optional<std::string_view> name,
                                                      std::size_t length);

}  // namespace vantrel::accel
