#include "vantrel/neural/operator/graph_operator.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "accel_bridge.hpp"
#include "deep/accelerator_calls.hpp"
#include "numeric.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

void validate_inputs(FieldRows field_values, FieldRows coordinates, std::span<const GraphOperatorEdge> edges,
                     std::optional<FieldRows> exogenous) {
  validate_field_matrix(field_values, "field_values");
  const std::size_t n = field_values.front().size();
  if (coordinates.size() != n) throw_invalid_argument("coordinates row count must match field node width");
  for (const std::vector<double>& row : coordinates) {
    bool ok = row.size() >= 2;
    for (std::size_t j = 0; ok && j < row.size(); ++j) ok = std::isfinite(row[j]);
    if (!ok) throw_invalid_argument("coordinates must be finite with at least two columns");
  }
  for (const GraphOperatorEdge& edge : edges) {
    if (edge.source >= n || edge.target >= n) throw_invalid_argument("edge source and target must reference field nodes");
    if (!std::isfinite(edge.weight)) throw_invalid_argument("edge weights must be finite");
  }
  if (exogenous && !exogenous->empty()) {
    validate_field_matrix(*exogenous, "exogenous_fields");
    if (exogenous->front().size() != n) throw_invalid_argument("exogenous_fields node width must match field_values");
  }
}

// Every row at once through the accelerator: each node's incoming edges and the node itself in one
// compressed row, weighted as the CPU route divides them.
std::vector<std::vector<double>> diffuse_on_accelerator(const accel::BackendSelection& selection, FieldRows rows,
                                                        std::span<const GraphOperatorEdge> edges, std::size_t n) {
  constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();
  if (n - 1 > u32_max) throw_invalid_argument("operator node index exceeds u32");
  if (edges.size() > u32_max - n) throw_invalid_argument("operator edge count exceeds u32");
  std::vector<double> absolute(n, 0.0);
  std::vector<std::uint32_t> indptr(n + 1, 0);
  for (const GraphOperatorEdge& edge : edges) {
    absolute[edge.target] = absolute[edge.target] + std::abs(edge.weight);
    ++indptr[edge.target + 1];
  }
  for (std::size_t t = 0; t < n; ++t) indptr[t + 1] += indptr[t] + 1;  // one more entry: the node itself
  std::vector<std::uint32_t> cursor(indptr.begin(), indptr.end() - 1);
  std::vector<std::uint32_t> indices(indptr.back());
  std::vector<float> weights(indptr.back());
  for (std::size_t t = 0; t < n; ++t) {
    indices[cursor[t]] = static_cast<std::uint32_t>(t);
    weights[cursor[t]] = static_cast<float>(1.0 / (1.0 + absolute[t]));
    ++cursor[t];
  }
  for (const GraphOperatorEdge& edge : edges) {
    const std::size_t t = edge.target;
    indices[cursor[t]] = static_cast<std::uint32_t>(edge.source);
    weights[cursor[t]] = static_cast<float>(edge.weight / (1.0 + absolute[t]));
    ++cursor[t];
  }
  std::vector<float> values(detail::allocatable<float>(rows.size() * n));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < n; ++j) values[i * n + j] = static_cast<float>(rows[i][j]);
  }
  const std::vector<float> out = detail::csr_diffusion(selection, indptr, indices, weights, 1, values);
  std::vector<std::vector<double>> diffused(rows.size(), std::vector<double>(n));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < n; ++j) diffused[i][j] = out[i * n + j];
  }
  return diffused;
}

}  // namespace

GraphOperatorConfig new_graph_operator_config(std::optional<std::string_view> backend, double smoothing,
                                              double coordinate_scale) {
  if (!(std::isfinite(smoothing) && smoothing >= 0.0 && smoothing <= 1.0)) {
    throw_invalid_argument("smoothing must be finite and between 0 and 1");
  }
  if (!std::isfinite(coordinate_scale)) throw_invalid_argument("coordinate_scale must be finite");
  const std::array operations{accel::AcceleratorOperation::CsrDiffusion};
  GraphOperatorConfig config;
  config.capability_tier = "advanced_experimental";
  config.backend = detail::select_backend_for(backend ? backend : std::optional<std::string_view>("cpu"), operations);
  config.smoothing = smoothing;
  config.coordinate_scale = coordinate_scale;
  return config;
}

void validate_field_matrix(FieldRows rows, std::string_view name) {
  const std::string label(name);
  if (rows.empty()) throw_invalid_argument(label + " must contain at least one row");
  const std::size_t width = rows.front().size();
  if (width == 0) throw_invalid_argument(label + " must contain at least one column");
  for (const std::vector<double>& row : rows) {
    if (row.size() != width) throw_invalid_argument(label + " must have a fixed width");
    for (const double v : row) {
      if (!std::isfinite(v)) throw_invalid_argument(label + " must contain only finite values");
    }
  }
}

std::vector<double> diffuse_field_row(std::span<const double> row, std::span<const GraphOperatorEdge> edges,
                                      std::size_t nodes) {
  if (row.size() != nodes) throw_invalid_argument("field row width must match the node count");
  std::vector<double> sums(row.begin(), row.end());
  std::vector<double> weights(nodes, 1.0);
  for (const GraphOperatorEdge& edge : edges) {
    if (edge.source >= nodes || edge.target >= nodes) {
      throw_invalid_argument("edge source and target must reference field nodes");
    }
    sums[edge.target] = sums[edge.target] + edge.weight * row[edge.source];
    weights[edge.target] = weights[edge.target] + std::abs(edge.weight);
  }
  for (std::size_t j = 0; j < nodes; ++j) sums[j] = sums[j] / std::max(weights[j], 1.0);
  return sums;
}

GraphOperatorOutput run_graph_neural_operator(const GraphOperatorConfig& config, FieldRows field_values,
                                              FieldRows coordinates, std::span<const GraphOperatorEdge> edges,
                                              std::optional<FieldRows> exogenous) {
  validate_inputs(field_values, coordinates, edges, exogenous);
  const std::size_t T = field_values.size();
  const std::size_t n = field_values.front().size();

  std::vector<std::vector<double>> diffused;
  if (detail::accelerates(config.backend, detail::saturating_mul(T, edges.size()))) {
    diffused = diffuse_on_accelerator(config.backend, field_values, edges, n);
  } else {
    diffused.reserve(T);
    for (const std::vector<double>& row : field_values) diffused.push_back(diffuse_field_row(row, edges, n));
  }

  std::vector<double> coordinate_terms(n);
  for (std::size_t j = 0; j < n; ++j) {
    coordinate_terms[j] =
        std::sin(detail::two_pi * coordinates[j][0]) + 0.25 * std::cos(detail::two_pi * coordinates[j][1]);
  }
  const double s = config.smoothing;
  const double k = config.coordinate_scale;
  const std::size_t exogenous_rows = exogenous ? exogenous->size() : 0;
  GraphOperatorOutput output;
  output.future_field.assign(T, std::vector<double>(n));
  output.residual_field.assign(T, std::vector<double>(n));
  output.uncertainty_field.assign(T, std::vector<double>(n));
  for (std::size_t i = 0; i < T; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double x = field_values[i][j];
      const double p = i == 0 ? x : field_values[i - 1][j];
      const double d = diffused[i][j];
      const double e = i < exogenous_rows ? 0.05 * (*exogenous)[i][j] : 0.0;
      const double future = e + (((x + (x - p)) * (1.0 - s) + d * s) + coordinate_terms[j] * k);
      output.future_field[i][j] = future;
      output.residual_field[i][j] = future - x;
      output.uncertainty_field[i][j] = std::abs(future - d) + 1e-9;
    }
  }
  // Finite inputs can still overflow (an edge weight of 1e308 times a field value): a field that left
  // the doubles is refused, as every deep model refuses the non-finite values it made.
  for (const auto& [name, field] : {std::pair{"future_field", &output.future_field},
                                    std::pair{"residual_field", &output.residual_field},
                                    std::pair{"uncertainty_field", &output.uncertainty_field}}) {
    for (const std::vector<double>& row : *field) {
      for (const double v : row) {
        if (!std::isfinite(v)) {
          throw_invalid_argument(std::string("graph neural operator produced non-finite values in ") + name);
        }
      }
    }
  }
  output.metadata = {{"architecture", "spatiotemporal_operator"},
                     {"backend_requested", config.backend.requested},
                     {"backend_selected", config.backend.selected},
                     {"capability_tier", config.capability_tier},
                     {"model_class", "GraphNeuralOperator"},
                     {"outputs", "future_field,residual_field,uncertainty_field"}};
  return output;
}

std::string predict_graph_neural_operator(FieldRows field_values, FieldRows coordinates,
                                          std::span<const GraphOperatorEdge> edges, double smoothing,
                                          double coordinate_scale, std::optional<FieldRows> exogenous,
                                          std::optional<std::string_view> backend) {
  const GraphOperatorConfig config = new_graph_operator_config(backend, smoothing, coordinate_scale);
  return write_graph_operator_output_json(run_graph_neural_operator(config, field_values, coordinates, edges, exogenous));
}

}  // namespace vantrel::neural
