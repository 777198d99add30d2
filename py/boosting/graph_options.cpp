#include "boosting/graph_options.h"

#include <cmath>
#include <stdexcept>

#include "frame/errors.h"

namespace vantrel::py::boosting {
namespace {

std::vector<std::size_t> to_sizes(const std::vector<std::uint64_t>& values) {
  return std::vector<std::size_t>(values.begin(), values.end());
}

// All three sequences or none; true when a graph is given.
bool graph_present(const GraphOptions& options) {
  const int given = static_cast<int>(options.indptr.has_value()) +
                    static_cast<int>(options.indices.has_value()) +
                    static_cast<int>(options.weights.has_value());
  if (given == 0) return false;
  if (given != 3) {
    throw value_error_from_literal(
        "graph_indptr, graph_indices, and graph_weights must be provided together");
  }
  return true;
}

core::CsrGraph build_graph(const GraphOptions& options) {
  return core::build_csr_graph(options.indptr->size() - 1, to_sizes(*options.indptr), to_sizes(*options.indices),
                               *options.weights);
}

void check_offsets_present(const GraphOptions& options) {
  if (options.indptr->empty()) {
    throw value_error_from_literal("graph_indptr must contain at least two offsets");
  }
}

}  // namespace

const Options<GraphOptions>& graph_options() {
  using G = GraphOptions;
  static const auto table = options<G>(
      option<&G::indptr>("graph_indptr", none), option<&G::indices>("graph_indices", none),
      option<&G::weights>("graph_weights", none), option<&G::smoothing>("graph_smoothing", 0.0),
      option<&G::iterations>("graph_smoothing_iterations", 4).check(Stage::late, validate_graph_arguments));
  return table;
}

GraphOptions graph_options_of(const std::optional<core::GraphLeafSmoothing>& stored) {
  GraphOptions options;
  if (stored) {
    options.indptr.emplace(stored->graph.indptr.begin(), stored->graph.indptr.end());
    options.indices.emplace(stored->graph.indices.begin(), stored->graph.indices.end());
    options.weights = stored->graph.weights;
    options.smoothing = stored->lambda;
    options.iterations = stored->iterations;
  }
  return options;
}

void validate_graph_arguments(const GraphOptions& options) {
  if (!(std::isfinite(options.smoothing) && !(options.smoothing < 0.0))) {
    throw value_error_from_literal("graph_smoothing must be finite and non-negative");
  }
  if (!graph_present(options)) return;
  if (options.iterations == 0) {
    throw value_error_from_literal(
        "graph_smoothing_iterations must be positive when a graph is provided");
  }
  if (options.iterations > core::max_graph_smoothing_iterations) {
    throw value_error_from_string("graph_smoothing_iterations must be at most " +
                                  std::to_string(core::max_graph_smoothing_iterations));
  }
  check_offsets_present(options);
  build_graph(options);
}

std::optional<core::GraphLeafSmoothing> build_graph_leaf_smoothing_from_arguments(
    const GraphOptions& options) {
  validate_graph_arguments(options);
  if (!options.indptr && !options.indices && !options.weights) return std::nullopt;
  if (!options.indptr || !options.indices || !options.weights) {
    throw std::logic_error("graph validation rejects partial CSR graph inputs");
  }
  core::CsrGraph graph = build_graph(options);
  return core::build_graph_leaf_smoothing(std::move(graph), options.iterations, options.smoothing);
}

std::optional<core::GraphLeafSmoothing> regressor_graph_leaf_smoothing(const GraphOptions& options) {
  if (!graph_present(options)) return std::nullopt;
  check_offsets_present(options);
  core::CsrGraph graph = build_graph(options);
  return core::build_graph_leaf_smoothing(std::move(graph), options.iterations, options.smoothing);
}

}  // namespace vantrel::py::boosting
