#include "dispatch.hpp"

#include <string>

namespace vantrel::accel::detail {

ComputeBackend dispatch_target(const BackendSelection& selection, const Refusals& refusals) {
  if (const auto backend = executing_backend(selection)) return *backend;
  const std::string& selected = selection.selected;
  if (selected == "cuda" && refusals.cuda) throw AcceleratorError(std::string(*refusals.cuda));
  if (selected == "rocm" && refusals.rocm) throw AcceleratorError(std::string(*refusals.rocm));
  throw AcceleratorError("backend " + quote_name(selected) + std::string(refusals.generic_suffix));
}

}  // namespace vantrel::accel::detail
