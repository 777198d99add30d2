// The accelerator functions that describe the backends rather than compute on the caller's data:
// the backend listing, the capabilities document, the dispatch self-check and workload decisions.
// They run with the interpreter lock held, except the dispatch check, whose length is the caller's.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vantrel/accel/report_json.hpp>
#include <vantrel/accel/workload.hpp>
#include <vantrel/json/writer.hpp>

#include "neural/conversions.h"
#include "neural/neural.h"

namespace vantrel::py::neural {
namespace {

std::vector<std::string> available_backends() { return accel::list_available_backends(); }

// {"backends": [...]}: one object per known backend name in this fixed order, its keys sorted.
std::string capabilities() {
  static constexpr std::string_view names[] = {"cpu", "cuda", "rocm", "metal", "directml", "webgpu"};
  const std::vector<std::string> available = accel::list_available_backends();
  std::string text;
  json::Writer w(text);
  w.begin_object();
  w.key("backends");
  w.begin_array();
  for (const std::string_view name : names) {
    w.begin_object();
    w.key("available");
    w.write_bool(std::find(available.begin(), available.end(), name) != available.end());
    w.key("backend");
    w.write_string(name);
    w.key("operations");
    w.begin_array();
    for (std::size_t index = 0; index < accel::accelerator_operation_count; ++index) {
      // Whether a backend carries an operation depends on its name alone.
      if (accel::is_concrete_backend_name(name)) w.write_string(accel::operation_name(*accel::operation_from_index(index)));
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return text;
}

std::string dispatch_report(const std::optional<std::string>& backend, std::size_t len) {
  accel::AcceleratorDispatchReport report;
  try {
    report = without_gil([&] { return accel::accelerator_dispatch_report(backend, len); });
  } catch (const accel::AcceleratorError& error) {
    throw engine::NeuralError::invalid_argument(error.message());
  }
  return accel::accelerator_dispatch_report_to_json(report);
}

std::string accelerator_dispatch_report(std::optional<std::string> backend, std::size_t len) {
  return dispatch_report(backend, len);
}

std::string deep_backend_dispatch_report(std::optional<std::string> backend, std::size_t len) {
  return dispatch_report(backend, len);
}

std::string workload_decision(std::optional<std::string> backend, std::string operation, std::size_t workload_size,
                              std::size_t minimum_accelerated_size) {
  std::optional<accel::AcceleratorOperation> found;
  std::string names;
  for (std::size_t index = 0; index < accel::accelerator_operation_count; ++index) {
    const accel::AcceleratorOperation candidate = *accel::operation_from_index(index);
    if (accel::operation_name(candidate) == operation) found = candidate;
    if (index != 0) names += ", ";
    names += accel::operation_name(candidate);
  }
  if (!found) throw value_error_from_string("unknown accelerator operation " + operation + "; expected one of " + names);
  const accel::BackendSelection selection = select_for(backend, *found);
  return accel::accelerator_workload_decision_to_json(
      accel::accelerator_workload_decision(selection, *found, workload_size, minimum_accelerated_size));
}

const FunctionNoArgs<&available_backends> available_backends_function("deep_available_backends_value");
const FunctionNoArgs<&capabilities> capabilities_function("accelerator_capabilities_value");
const Function<&accelerator_dispatch_report> dispatch_report_function("accelerator_dispatch_report_value",
                                                                      {arg("backend") = none, arg("len") = 4096});
const Function<&deep_backend_dispatch_report> deep_dispatch_report_function("deep_backend_dispatch_report_value",
                                                                            {arg("backend") = none, arg("len") = 4096});
const Function<&workload_decision> workload_decision_function(
    "accelerator_workload_decision_value",
    {arg("backend"), arg("operation"), arg("workload_size"), arg("minimum_accelerated_size")});

}  // namespace

const FunctionDef& deep_available_backends_value = available_backends_function;
const FunctionDef& accelerator_capabilities_value = capabilities_function;
const FunctionDef& accelerator_dispatch_report_value = dispatch_report_function;
const FunctionDef& deep_backend_dispatch_report_value = deep_dispatch_report_function;
const FunctionDef& accelerator_workload_decision_value = workload_decision_function;

}  // namespace vantrel::py::neural
