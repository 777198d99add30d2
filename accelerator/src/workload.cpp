#include "vantrel/accel/workload.hpp"

#include <string>

#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel {

AcceleratorWorkloadDecision accelerator_workload_decision(const BackendSelection& selection,
                                                          AcceleratorOperation operation,
                                                          std::size_t workload_size,
                                                          std::size_t minimum_accelerated_size) {
  AcceleratorWorkloadDecision decision;
  decision.requested = selection.requested;
  decision.selected = selection.selected;
  decision.operation = std::string(operation_name(operation));
  decision.workload_size = workload_size;
  decision.minimum_accelerated_size = minimum_accelerated_size;
  if (executing_backend(selection) == ComputeBackend::Cpu) {
    decision.accelerated = false;
    decision.executed = "cpu";
    return decision;
  }
  decision.accelerated = workload_size >= minimum_accelerated_size;
  if (decision.accelerated) {
    decision.executed = selection.selected;
  } else {
    decision.executed = "cpu";
    decision.fallback_reason = "workload size " + std::to_string(workload_size) +
                               " is below the accelerated dispatch threshold " +
                               std::to_string(minimum_accelerated_size);
  }
  return decision;
}

AcceleratorDispatchReport accelerator_dispatch_report(std::optional<std::string_view> name,
                                                      std::size_t length) {
  const BackendSelection selection = resolve_backend_selection(name);
  const std::size_t n = length == 0 ? 1 : length;
  // The check adds two vectors of n single floats into a third, on every backend alike: a length no
  // memory could hold is refused before any backend runs it.
  require_capacity("len " + std::to_string(n), {n, 3}, sizeof(float));
  // A resolved selection always names a backend that runs kernels; the CPU serves anything else.
  switch (executing_backend(selection).value_or(ComputeBackend::Cpu)) {
    case ComputeBackend::Metal:
      return metal::dispatch_report(selection, n);
    case ComputeBackend::WebGpu:
      return webgpu::dispatch_report(selection, n);
    default:
      return cpu::dispatch_report(selection, n);
  }
}

}  // namespace vantrel::accel
