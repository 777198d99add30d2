#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace vantrel::core {

class Dataset;
struct Tree;

// A weighted, directed graph over training rows in compressed sparse rows. Graphs built from a
// caller's arguments are checked (`build_csr_graph`); graphs read back from artifacts are taken as
// stored, so every walk below still bounds-checks what it reads.
struct CsrGraph {
  std::size_t node_count = 0;
  std::vector<std::size_t> indptr;
  std::vector<std::size_t> indices;
  std::vector<double> weights;

  friend bool operator==(const CsrGraph&, const CsrGraph&) = default;
};

// A graph with each node's degree (sum of its own edge weights, in edge order).
struct CsrGraphWithDegrees {
  CsrGraph graph;
  std::vector<double> degrees;
};

struct GraphSplitRegularization {
  CsrGraph graph;
  double lambda = 0.0;
  friend bool operator==(const GraphSplitRegularization&, const GraphSplitRegularization&) = default;
};

struct GraphLeafSmoothing {
  CsrGraph graph;
  double lambda = 0.0;
  std::uint64_t iterations = 0;
  friend bool operator==(const GraphLeafSmoothing&, const GraphLeafSmoothing&) = default;
};

// Every failure below is a ModelError (InvalidInput) carrying the plain message.
CsrGraph build_csr_graph(std::size_t node_count, std::vector<std::size_t> indptr,
                         std::vector<std::size_t> indices, std::vector<double> weights);
CsrGraph csr_graph_from_edges(std::size_t node_count,
                              const std::vector<std::tuple<std::size_t, std::size_t, double>>& edges);

// One node's targets and weights. Throws "node index out of graph range".
struct CsrRow {
  std::span<const std::size_t> indices;
  std::span<const double> weights;
};
CsrRow csr_graph_row(const CsrGraph& graph, std::size_t node);

CsrGraphWithDegrees attach_graph_weight_sums(CsrGraph graph);

// 1/2 * sum over every edge (j -> k, w) of w * (v_j - v_k)^2.
double graph_laplacian_energy(const CsrGraphWithDegrees& graph, std::span<const double> values);

// lambda * energy of `values` (one per training row); throws its message on refusal.
double graph_split_penalty(const GraphSplitRegularization& regularization, std::span<const double> values);
// The same, for a caller that only needs to know the candidate is refused (nullopt).
std::optional<double> try_graph_split_penalty(const GraphSplitRegularization& regularization,
                                              std::span<const double> values);

GraphLeafSmoothing build_graph_leaf_smoothing(CsrGraph graph, std::uint64_t iterations, double lambda);
// Jacobi smoothing settles within a few dozen sweeps; a count beyond this is a mistake that would
// keep a fit busy for hours, so configurations (given or loaded) are refused past it.
inline constexpr std::uint64_t max_graph_smoothing_iterations = 10000;

void validate_graph_leaf_smoothing(const GraphLeafSmoothing& smoothing, std::size_t training_rows);

// Jacobi smoothing of one value per node; `backend` names the compute backend for the diffusion.
std::vector<double> smooth_graph_values(std::span<const double> values, const CsrGraphWithDegrees& graph,
                                        double lambda, std::uint64_t iterations, const std::string& backend);

// Replaces the constant leaf values of a freshly grown tree by values smoothed over the leaf graph
// derived from the row graph. `backend` is the selected backend of the fit.
void apply_graph_leaf_smoothing(Tree& tree, const Dataset& dataset, const GraphLeafSmoothing& smoothing,
                                const std::string& backend);

}  // namespace vantrel::core
