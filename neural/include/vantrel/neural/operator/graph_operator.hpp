#pragma once

// The graph neural operator: a field observed on the nodes of a weighted directed graph (one row
// of node values per step) mapped to a one-step-ahead field, with a residual and an uncertainty
// per node and step. It blends a linear extrapolation of each node, a diffusion of the field over
// the graph, a smooth function of the node's coordinates and an optional exogenous field; it has
// no trained parameters.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::neural {

// The value flows from `source` to `target`.
struct GraphOperatorEdge {
  std::size_t source = 0;
  std::size_t target = 0;
  double weight = 0.0;
};

struct GraphOperatorConfig {
  std::string capability_tier;       // "advanced_experimental"
  accel::BackendSelection backend;   // resolved for csr_diffusion
  double smoothing = 0.0;            // share of the diffused field, in [0, 1]
  double coordinate_scale = 0.0;     // weight of the coordinate term
};

struct GraphOperatorOutput {
  std::vector<std::vector<double>> future_field;
  std::vector<std::vector<double>> residual_field;
  std::vector<std::vector<double>> uncertainty_field;
  std::map<std::string, std::string> metadata;
};

using FieldRows = std::span<const std::vector<double>>;

// An absent backend means "cpu", not "auto".
GraphOperatorConfig new_graph_operator_config(std::optional<std::string_view> backend, double smoothing,
                                              double coordinate_scale);

// "{name} must contain at least one row", "... at least one column", "... must have a fixed
// width", "... must contain only finite values", the first offending row deciding.
void validate_field_matrix(FieldRows rows, std::string_view name);

// Node j becomes (x[j] + sum w x[source]) / (1 + sum |w|) over the edges ending at j, in double
// precision, edges in list order.
std::vector<double> diffuse_field_row(std::span<const double> row, std::span<const GraphOperatorEdge> edges,
                                      std::size_t nodes);

// `coordinates`: one row per node, its first two values used. `exogenous`: rows added to the
// steps they match (fewer or more rows than the field are fine); absent or empty adds nothing.
GraphOperatorOutput run_graph_neural_operator(const GraphOperatorConfig& config, FieldRows field_values,
                                              FieldRows coordinates, std::span<const GraphOperatorEdge> edges,
                                              std::optional<FieldRows> exogenous);

// Builds the configuration, runs the operator and writes its compact JSON text.
std::string predict_graph_neural_operator(FieldRows field_values, FieldRows coordinates,
                                          std::span<const GraphOperatorEdge> edges, double smoothing,
                                          double coordinate_scale, std::optional<FieldRows> exogenous,
                                          std::optional<std::string_view> backend);

std::string write_graph_operator_output_json(const GraphOperatorOutput& output);

}  // namespace vantrel::neural
