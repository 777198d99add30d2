// The optional row graph of the regressor, classifier and ranker: five constructor options, kept as
// given, checked once at construction and turned into graph leaf smoothing at every fit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <vantrel/core/graph_regularization.hpp>

#include "frame/options.h"

namespace vantrel::py::boosting {

struct GraphOptions {
  std::optional<std::vector<std::uint64_t>> indptr;
  std::optional<std::vector<std::uint64_t>> indices;
  std::optional<std::vector<double>> weights;
  double smoothing = 0.0;
  std::uint64_t iterations = 4;
};

// graph_indptr, graph_indices, graph_weights, graph_smoothing, graph_smoothing_iterations; checked
// together, after every other option (validate_graph_arguments).
const Options<GraphOptions>& graph_options();

// The options a fitted model's stored leaf smoothing was built from (none without one).
GraphOptions graph_options_of(const std::optional<core::GraphLeafSmoothing>& stored);

// The construction checks (ValueError with the first failure); builds the graph once and drops it.
void validate_graph_arguments(const GraphOptions& options);

// validate_graph_arguments, then the smoothing (absent without a graph).
std::optional<core::GraphLeafSmoothing> build_graph_leaf_smoothing_from_arguments(
    const GraphOptions& options);

// The regressor's graph step at fit: the presence rule, a non-empty indptr, then the engine's
// builders (their failures as "invalid input: ...").
std::optional<core::GraphLeafSmoothing> regressor_graph_leaf_smoothing(const GraphOptions& options);

}  // namespace vantrel::py::boosting
