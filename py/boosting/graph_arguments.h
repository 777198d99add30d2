// The optional row graph of the regressor, classifier and ranker: five constructor options checked
// once at construction and turned into graph leaf smoothing at every fit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <vantrel/core/graph_regularization.hpp>

namespace vantrel::py::boosting {

// An optional list of unsigned integers (None accepted).
using U64List = std::optional<std::vector<std::uint64_t>>;

struct GraphOptions {
  std::optional<std::vector<std::uint64_t>> indptr;
  std::optional<std::vector<std::uint64_t>> indices;
  std::optional<std::vector<double>> weights;
  double smoothing = 0.0;
  std::uint64_t iterations = 4;
};

// The construction checks (ValueError with the first failure); builds the graph once and drops it.
void validate_graph_arguments(const GraphOptions& options);

// validate_graph_arguments, then the smoothing (absent without a graph).
std::optional<core::GraphLeafSmoothing> build_graph_leaf_smoothing_from_arguments(
    const GraphOptions& options);

// The regressor's graph step at fit: the presence rule, a non-empty indptr, then the engine's
// builders (their failures as "invalid input: ...").
std::optional<core::GraphLeafSmoothing> regressor_graph_leaf_smoothing(const GraphOptions& options);

}  // namespace vantrel::py::boosting
