#include "dispatch.hpp"

#include <string>

namespace vantrel::accel::detail {

Target dispatch_target(const BackendSelection& selection, const Refusals& refusals) {
  const std::string& selected = selection.selected;
  if (selected == "cpu") return Target::Cpu;
  if (selected == "metal") return Target::Metal;
  if (selected == "webgpu") return Target::WebGpu;
  if (selected == "cuda" && refusals.cuda) throw AcceleratorError(std::string(*refusals.cuda));
  if (selected == "rocm" && refusals.rocm) throw AcceleratorError(std::string(*refusals.rocm));
  throw AcceleratorError("backend " + quote_name(selected) + std::string(refusals.generic_suffix));
}

}  // namespace vantrel::accel::detail
