#include "vantrel/neural/operator/synthetic_benchmark.hpp"

#include <cmath>
#include <vector>

#include "numeric.hpp"
#include "vantrel/neural/operator/graph_operator.hpp"

namespace vantrel::neural {

namespace {
constexpr std::size_t nodes = 16;
constexpr double four_pi = 12.566370614359172;
constexpr double smoothing = 0.35;
constexpr double scale = 0.08;

double rmse(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) sum = sum + (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(sum / static_cast<double>(a.size()));
}
}  // namespace

OperatorBenchmarkResult neural_operator_synthetic_benchmark() {
  std::vector<std::vector<double>> coordinates(nodes);
  std::vector<std::vector<double>> field(4, std::vector<double>(nodes));
  for (std::size_t k = 0; k < nodes; ++k) {
    const double u = static_cast<double>(k) / 15.0;
    coordinates[k] = {u, std::sin(detail::two_pi * u)};
    for (std::size_t j = 0; j < 4; ++j) {
      field[j][k] = std::sin(detail::two_pi * u) + 0.15 * static_cast<double>(j) + 0.1 * std::cos(four_pi * u);
    }
  }
  std::vector<GraphOperatorEdge> edges;
  for (std::size_t i = 0; i + 1 < nodes; ++i) {
    edges.push_back({i, i + 1, 1.0});
    edges.push_back({i + 1, i, 1.0});
  }
  const std::vector<std::vector<double>> exogenous(4, std::vector<double>(nodes, 0.2));
  const GraphOperatorConfig config = new_graph_operator_config("cpu", smoothing, scale);
  const GraphOperatorOutput output =
      run_graph_neural_operator(config, field, coordinates, edges, FieldRows(exogenous));

  const std::vector<double>& x = field[3];
  const std::vector<double>& p = field[2];
  const std::vector<double> d = diffuse_field_row(x, edges, nodes);
  std::vector<double> target(nodes);
  for (std::size_t k = 0; k < nodes; ++k) {
    const double g = std::sin(detail::two_pi * coordinates[k][0]) + 0.25 * std::cos(detail::two_pi * coordinates[k][1]);
    target[k] = g * scale + (d[k] * smoothing + (2.0 * x[k] - p[k]) * 0.65) + 0.01;
  }
  OperatorBenchmarkResult result;
  result.operator_rmse = rmse(output.future_field.back(), target);
  result.pointwise_mlp_rmse = rmse(x, target);
  result.improvement = result.pointwise_mlp_rmse - result.operator_rmse;
  result.metadata = {{"baseline", "pointwise_mlp_proxy"},
                     {"benchmark", "smooth_field_transfer"},
                     {"capability_tier", "advanced_experimental"}};
  return result;
}

}  // namespace vantrel::neural
