#include "vantrel/core/tree/builder/split_search.hpp"

namespace vantrel::core {

bool needs_exact_candidates(const TreeBuilderSettings& settings, bool monotonic_matters) {
  return !settings.loss.is_squared_error() || settings.soft_routing() ||
         (monotonic_matters && !settings.monotonic_constraints.empty()) ||
         settings.graph_split_regularization.has_value();
}

}  // namespace vantrel::core
