#include "vantrel/core/graph_regularization.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <stdexcept>
#include <utility>

#include "booster/accelerator_bridge.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/core/tree/node.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {

namespace {

bool weight_valid(double w) { return std::isfinite(w) && w >= 0.0; }

// The structural rules of a CSR graph, in the order `build_csr_graph` reports them. Graphs read back
// from artifacts skip `build_csr_graph`; walking them goes through this check first so that a
// malformed file gives a message instead of an out-of-bounds read.
void check_csr_structure(const CsrGraph& g) {
  if (g.node_count == 0) throw_invalid_input("graph must contain at least one node");
  if (g.indptr.size() != g.node_count + 1) throw_invalid_input("CSR indptr length must equal node_count + 1");
  if (g.indptr.front() != 0 || g.indptr.back() != g.indices.size()) {
    throw_invalid_input("CSR indptr must start at 0 and end at edge count");
  }
  if (g.indices.size() != g.weights.size()) throw_invalid_input("CSR indices and weights must have the same length");
  for (std::size_t j = 1; j < g.indptr.size(); ++j) {
    if (g.indptr[j] < g.indptr[j - 1]) throw_invalid_input("CSR indptr must be non-decreasing");
  }
  for (std::size_t k : g.indices) {
    if (k >= g.node_count) throw_invalid_input("CSR edge index out of node range");
  }
}

void check_finite_values(std::span<const double> values, std::size_t node_count) {
  if (values.size() != node_count) throw_invalid_input("graph value count must match node_count");
  for (double v : values) {
    if (!std::isfinite(v)) throw_invalid_input("graph values must be finite");
  }
}

double laplacian_energy_unchecked(const CsrGraph& g, std::span<const double> v) {
  double sum = 0.0;
  for (std::size_t j = 0; j < g.node_count; ++j) {
    for (std::size_t e = g.indptr[j]; e < g.indptr[j + 1]; ++e) {
      const double d = v[j] - v[g.indices[e]];
      sum += g.weights[e] * (d * d);
    }
  }
  return 0.5 * sum;
}

std::string split_count_message(std::size_t node_count, std::size_t rows) {
  return "graph split regularization node_count " + std::to_string(node_count) + " must match training row count " +
         std::to_string(rows);
}

void collect_leaves(Node& node, std::vector<Node*>& leaves) {
  if (auto* branch = node.as<Node::Branch>()) {
    collect_leaves(*branch->left, leaves);
    collect_leaves(*branch->right, leaves);
    return;
  }
  leaves.push_back(&node);
}

// The leaf a row reaches under hard routing.
const Node* leaf_of_row(const Node& root, const Dataset& dataset, std::size_t row) {
  const Node* at = &root;
  while (const auto* branch = at->as<Node::Branch>()) {
    at = goes_left_dataset(branch->split, dataset, row) ? branch->left.get() : branch->right.get();
  }
  return at;
}

}  // namespace

CsrGraph build_csr_graph(std::size_t node_count, std::vector<std::size_t> indptr, std::vector<std::size_t> indices,
                         std::vector<double> weights) {
  CsrGraph g{node_count, std::move(indptr), std::move(indices), std::move(weights)};
  check_csr_structure(g);
  for (double w : g.weights) {
    if (!weight_valid(w)) throw_invalid_input("CSR weights must be finite and non-negative");
  }
  return g;
}

CsrGraph csr_graph_from_edges(std::size_t node_count,
                              const std::vector<std::tuple<std::size_t, std::size_t, double>>& edges) {
  for (const auto& [source, target, weight] : edges) {
    if (!weight_valid(weight) || source >= node_count || target >= node_count) {
      throw_invalid_input("graph edges must reference valid nodes with finite non-negative weights");
    }
  }
  std::vector<std::vector<std::pair<std::size_t, double>>> per_node(node_count);
  for (const auto& [source, target, weight] : edges) {
    if (weight == 0.0) continue;
    per_node[source].emplace_back(target, weight);
  }
  std::vector<std::size_t> indptr(node_count + 1, 0);
  std::vector<std::size_t> indices;
  std::vector<double> weights;
  for (std::size_t j = 0; j < node_count; ++j) {
    auto& list = per_node[j];
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [target, weight] : list) {
      indices.push_back(target);
      weights.push_back(weight);
    }
    indptr[j + 1] = indices.size();
  }
  return build_csr_graph(node_count, std::move(indptr), std::move(indices), std::move(weights));
}

CsrRow csr_graph_row(const CsrGraph& graph, std::size_t node) {
  if (node >= graph.node_count) throw_invalid_input("node index out of graph range");
  if (node + 1 >= graph.indptr.size()) throw_invalid_input("CSR indptr length must equal node_count + 1");
  const std::size_t begin = graph.indptr[node];
  const std::size_t end = graph.indptr[node + 1];
  if (begin > end || end > graph.indices.size() || end > graph.weights.size()) {
    throw_invalid_input("CSR indptr must be non-decreasing");
  }
  return {std::span<const std::size_t>(graph.indices).subspan(begin, end - begin),
          std::span<const double>(graph.weights).subspan(begin, end - begin)};
}

CsrGraphWithDegrees attach_graph_weight_sums(CsrGraph graph) {
  check_csr_structure(graph);
  std::vector<double> degrees(graph.node_count, 0.0);
  for (std::size_t j = 0; j < graph.node_count; ++j) {
    double d = 0.0;
    for (std::size_t e = graph.indptr[j]; e < graph.indptr[j + 1]; ++e) d += graph.weights[e];
    degrees[j] = d;
  }
  return {std::move(graph), std::move(degrees)};
}

double graph_laplacian_energy(const CsrGraphWithDegrees& graph, std::span<const double> values) {
  check_finite_values(values, graph.graph.node_count);
  check_csr_structure(graph.graph);
  return laplacian_energy_unchecked(graph.graph, values);
}

double graph_split_penalty(const GraphSplitRegularization& regularization, std::span<const double> values) {
  const CsrGraph& g = regularization.graph;
  if (values.size() != g.node_count) throw_invalid_input(split_count_message(g.node_count, values.size()));
  const double lambda = regularization.lambda;
  if (!std::isfinite(lambda) || lambda < 0.0) {
    throw_invalid_input("graph split regularization lambda must be finite and non-negative");
  }
  if (lambda == 0.0) return 0.0;
  check_finite_values(values, g.node_count);
  check_csr_structure(g);
  return lambda * laplacian_energy_unchecked(g, values);
}

std::optional<double> try_graph_split_penalty(const GraphSplitRegularization& regularization,
                                              std::span<const double> values) {
  const CsrGraph& g = regularization.graph;
  const double lambda = regularization.lambda;
  if (values.size() != g.node_count || !std::isfinite(lambda) || lambda < 0.0) return std::nullopt;
  if (lambda == 0.0) return 0.0;
  for (double v : values) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  try {
    check_csr_structure(g);
  } catch (const ModelError&) {
    return std::nullopt;
  }
  return lambda * laplacian_energy_unchecked(g, values);
}

GraphLeafSmoothing build_graph_leaf_smoothing(CsrGraph graph, std::uint64_t iterations, double lambda) {
  if (!std::isfinite(lambda) || lambda < 0.0) throw_invalid_input("graph leaf smoothing lambda must be finite and non-negative");
  return GraphLeafSmoothing{std::move(graph), lambda, iterations};
}

void validate_graph_leaf_smoothing(const GraphLeafSmoothing& smoothing, std::size_t training_rows) {
  if (smoothing.graph.node_count != training_rows) {
    throw_invalid_input("graph leaf smoothing node_count " + std::to_string(smoothing.graph.node_count) +
                        " must match training row count " + std::to_string(training_rows));
  }
  if (!std::isfinite(smoothing.lambda) || smoothing.lambda < 0.0) {
    throw_invalid_input("graph leaf smoothing lambda must be finite and non-negative");
  }
  if (smoothing.iterations > max_graph_smoothing_iterations) {
    throw_invalid_input("graph leaf smoothing iterations must be at most " +
                        std::to_string(max_graph_smoothing_iterations));
  }
}

std::vector<double> smooth_graph_values(std::span<const double> values, const CsrGraphWithDegrees& graph, double lambda,
                                        std::uint64_t iterations, const std::string& backend) {
  const CsrGraph& g = graph.graph;
  check_finite_values(values, g.node_count);
  if (!std::isfinite(lambda) || lambda < 0.0) throw_invalid_input("graph smoothing lambda must be finite and non-negative");
  std::vector<double> v(values.begin(), values.end());
  if (lambda == 0.0 || iterations == 0) return v;
  check_csr_structure(g);
  if (graph.degrees.size() != g.node_count) throw std::logic_error("graph degrees do not match its node count");

  const auto selection = bridge::select_backend(backend, accel::AcceleratorOperation::CsrDiffusion);
  const std::size_t edges = g.indices.size();
  // A product too large to represent counts as large.
  const bool overflows = edges > std::numeric_limits<std::uint64_t>::max() / iterations;
  const bool small = !overflows && static_cast<std::uint64_t>(edges) * iterations <= 16383;
  const bool on_cpu = selection.selected == "cpu" || small;

  std::vector<std::uint32_t> indptr32, indices32;
  std::vector<float> weights32;
  if (!on_cpu) {
    auto narrow = [](std::size_t value) {
      if (value > 4294967295ULL) throw_invalid_input("graph is too large for accelerator CSR indices");
      return static_cast<std::uint32_t>(value);
    };
    for (std::size_t p : g.indptr) indptr32.push_back(narrow(p));
    for (std::size_t k : g.indices) indices32.push_back(narrow(k));
    for (double w : g.weights) weights32.push_back(static_cast<float>(w));
  }

  std::vector<double> x = v;
  std::vector<double> sums(g.node_count);
  std::vector<double> next(g.node_count);
  // The sweep count can be the caller's: a stop is answered after about every 2^16 nodes and
  // edges of work, however small or large the graph, and never inside the loop over a node's edges.
  constexpr std::size_t work_between_checks = std::size_t{1} << 16;
  const std::uint64_t sweeps_between_checks = std::max<std::size_t>(1, work_between_checks / (g.node_count + edges));
  for (std::uint64_t it = 0; it < iterations; ++it) {
    if (it % sweeps_between_checks == 0) interruption_point();
    if (on_cpu) {
      for (std::size_t first = 0; first < g.node_count; first += work_between_checks) {
        if (first != 0) interruption_point();
        const std::size_t last = std::min(g.node_count, first + work_between_checks);
        for (std::size_t j = first; j < last; ++j) {
          double s = 0.0;
          for (std::size_t e = g.indptr[j]; e < g.indptr[j + 1]; ++e) s += g.weights[e] * x[g.indices[e]];
          sums[j] = s;
        }
      }
    } else {
      std::vector<float> x32(x.begin(), x.end());
      const auto out = bridge::csr_diffusion(selection, indptr32, indices32, weights32, x32);
      for (std::size_t j = 0; j < g.node_count; ++j) sums[j] = static_cast<double>(out[j]);
    }
    for (std::size_t j = 0; j < g.node_count; ++j) {
      const double d = graph.degrees[j];
      next[j] = d > 0.0 ? (lambda * sums[j] + v[j]) / (lambda * d + 1.0) : x[j];
    }
    std::swap(x, next);
  }
  return x;
}

void apply_graph_leaf_smoothing(Tree& tree, const Dataset& dataset, const GraphLeafSmoothing& smoothing,
                                const std::string& backend) {
  const CsrGraph& g = smoothing.graph;
  validate_graph_leaf_smoothing(smoothing, dataset.rows());
  if (smoothing.lambda == 0.0 || smoothing.iterations == 0) return;

  std::vector<Node*> leaves;
  collect_leaves(tree.root, leaves);
  if (leaves.size() < 2) return;

  std::unordered_map<const Node*, std::size_t> leaf_number;
  for (std::size_t i = 0; i < leaves.size(); ++i) leaf_number.emplace(leaves[i], i);
  std::vector<std::size_t> leaf_of(dataset.rows());
  for (std::size_t r = 0; r < dataset.rows(); ++r) leaf_of[r] = leaf_number.at(leaf_of_row(tree.root, dataset, r));
  if (leaf_of.size() != g.node_count) throw_invalid_input("row graph node_count must match row leaf assignment count");

  check_csr_structure(g);
  std::map<std::pair<std::size_t, std::size_t>, double> leaf_edges;
  for (std::size_t j = 0; j < g.node_count; ++j) {
    for (std::size_t e = g.indptr[j]; e < g.indptr[j + 1]; ++e) {
      const std::size_t a = leaf_of[j];
      const std::size_t b = leaf_of[g.indices[e]];
      if (a != b) leaf_edges[{a, b}] += g.weights[e];
    }
  }
  std::vector<std::tuple<std::size_t, std::size_t, double>> edges;
  edges.reserve(leaf_edges.size());
  for (const auto& [ab, w] : leaf_edges) edges.emplace_back(ab.first, ab.second, w);
  auto leaf_graph = attach_graph_weight_sums(csr_graph_from_edges(leaves.size(), edges));

  std::vector<double> values;
  values.reserve(leaves.size());
  for (Node* leaf : leaves) {
    if (const auto* constant = leaf->as<Node::Leaf>()) {
      values.push_back(constant->value);
    } else {
      // Smoothing is refused with linear leaves before training; a linear leaf keeps its model and
      // takes part through its intercept.
      values.push_back(leaf->as<Node::LinearLeaf>()->model.intercept);
    }
  }
  const auto smoothed = smooth_graph_values(values, leaf_graph, smoothing.lambda, smoothing.iterations, backend);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (auto* constant = leaves[i]->as<Node::Leaf>()) constant->value = smoothed[i];
  }
}

}  // namespace vantrel::core
