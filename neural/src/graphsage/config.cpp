#include "vantrel/neural/graphsage/config.hpp"

#include "vantrel/accel/error.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

GraphSageConfig default_graphsage_config() { return GraphSageConfig{}; }

void validate_hidden_dims(std::span<const std::size_t> hidden_dims) {
  for (const std::size_t width : hidden_dims) {
    if (width == 0) throw_invalid_argument("hidden_dims must contain only positive values");
  }
}

void validate_graphsage_backend(const accel::BackendSelection& backend) {
  // The accelerator answers its operation test by the name alone, the same for the dense product
  // and for both CSR operations, so the dense test settles all three and the CSR refusal ("does
  // not implement GraphSAGE CSR aggregation and backward propagation") cannot follow it.
  if (!accel::is_concrete_backend_name(backend.selected)) {
    throw_invalid_argument("backend " + accel::quote_name(backend.selected) +
                           " does not implement GraphSAGE dense propagation");
  }
}

}  // namespace vantrel::neural
