#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "backend.hpp"
#include "diffusion/stages.hpp"
#include "failure.hpp"
#include "parallel.hpp"
#include "scenario_hash.hpp"
#include "sizes.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/prob/validation.hpp"

namespace vantrel::prob {

namespace {

using accel::AcceleratorOperation;

void check_inputs(RowsView point_forecast, std::span<const DiffusionEdge> edges) {
  if (point_forecast.empty()) detail::fail("point_forecast must contain at least one horizon row");
  const std::size_t nodes = point_forecast[0].size();
  if (nodes == 0) detail::fail("point_forecast must contain at least one node column");
  for (std::size_t h = 0; h < point_forecast.size(); ++h) {
    if (point_forecast[h].size() != nodes) detail::fail("point_forecast must have a fixed node width");
    check_finite_values(point_forecast[h], "point_forecast");
  }
  for (const DiffusionEdge& edge : edges) {
    if (edge.source >= nodes || edge.target >= nodes) {
      detail::fail("edge source and target must reference point_forecast columns");
    }
    if (!std::isfinite(edge.weight)) detail::fail("edge weights must be finite");
  }
}

// Shortest decimal text that reads back as the same double, never in exponent form.
std::string plain_decimal(double value) {
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) throw std::logic_error("decimal text of a finite double does not fit its buffer");
  return std::string(buffer, end);
}

// State rows: rows × nodes, one row per (scenario, horizon step).
class DiffusionState {
 public:
  DiffusionState(std::size_t rows, std::size_t nodes) : rows_(rows), nodes_(nodes), current_(rows * nodes) {}

  std::span<double> row(std::size_t r) { return {current_.data() + r * nodes_, nodes_}; }
  const std::vector<double>& values() const { return current_; }

  // One step on the CPU: X′[t] = ((w·0.5)·X[s]) / d[t] + X′[t] per edge in list order, X′ starting
  // as X. Every read comes from X, so rows are independent.
  void step_cpu(std::span<const DiffusionEdge> edges, std::span<const double> half_weights,
                std::span<const double> divisors) {
    next_.resize(current_.size());
    detail::parallel_for_each(rows_, 64, [&](std::size_t r) {
      const double* x = current_.data() + r * nodes_;
      double* out = next_.data() + r * nodes_;
      std::memcpy(out, x, nodes_ * sizeof(double));
      for (std::size_t e = 0; e < edges.size(); ++e) {
        const std::size_t t = edges[e].target;
        out[t] = (half_weights[e] * x[edges[e].source]) / divisors[t] + out[t];
      }
    });
    current_.swap(next_);
  }

  // One step through the accelerator's sparse diffusion of the single-precision state.
  void step_accelerated(const accel::BackendSelection& selection, const detail::CsrLayout& layout) {
    std::vector<float> values(current_.size());
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(current_[k]);
    const std::vector<float> out =
        detail::csr_diffusion(selection, layout.indptr, layout.indices, layout.weights, values);
    for (std::size_t k = 0; k < current_.size(); ++k) current_[k] = current_[k] + static_cast<double>(out[k]);
  }

 private:
  std::size_t rows_;
  std::size_t nodes_;
  std::vector<double> current_;
  std::vector<double> next_;
};

void diffuse(DiffusionState& state, const DiffusionScenarioConfig& config, std::size_t nodes,
             std::span<const DiffusionEdge> edges, bool accelerated) {
  // Incoming weight mass per node; a node with little of it is not scaled up.
  std::vector<double> divisors(nodes, 0.0);
  for (const DiffusionEdge& edge : edges) divisors[edge.target] += std::fabs(edge.weight);
  for (double& d : divisors) d = std::max(d, 1.0);
  if (accelerated) {
    const detail::CsrLayout layout = detail::csr_by_target(
        nodes, edges,
        [&](std::size_t e) { return static_cast<float>((edges[e].weight * 0.5) / divisors[edges[e].target]); },
        "diffusion edge count exceeds u32");
    for (std::uint64_t k = 0; k < config.diffusion_steps; ++k) {
      // diffusion_steps sizes no output, only the time a call takes.
      accel::check_interrupt();
      state.step_accelerated(config.backend, layout);
    }
    return;
  }
  std::vector<double> half_weights(edges.size());
  for (std::size_t e = 0; e < edges.size(); ++e) half_weights[e] = edges[e].weight * 0.5;
  for (std::uint64_t k = 0; k < config.diffusion_steps; ++k) {
    accel::check_interrupt();
    state.step_cpu(edges, half_weights, divisors);
  }
}

}  // namespace

double diffusion_shock(std::uint64_t row, std::uint64_t node, std::uint64_t diffusion_steps, double shock_scale) {
  const std::uint64_t bucket = detail::scenario_bucket(row, node + diffusion_steps);
  return ((static_cast<double>(bucket) / 10000.0 - 0.5) * 2.0) * shock_scale;
}

DiffusionScenarioResult prob_diffusion_scenario_generate(const DiffusionScenarioConfig& config, RowsView point_forecast,
                                                         std::span<const DiffusionEdge> edges) {
  check_inputs(point_forecast, edges);
  const std::size_t horizons = point_forecast.size();
  const std::size_t nodes = point_forecast[0].size();
  const auto scenarios = static_cast<std::size_t>(config.scenario_count);
  // The state and the scenarios each hold scenario_count × horizons × nodes values.
  if (!detail::allocatable_count({scenarios, horizons, nodes}, sizeof(double))) {
    detail::fail("scenario_count is too large for the size of point_forecast");
  }
  // The state, its next step and the scenarios are held at once.
  accel::require_capacity("scenario_count " + std::to_string(config.scenario_count), {3, scenarios, horizons, nodes},
                          sizeof(double));
  const std::size_t rows = scenarios * horizons;
  const accel::BackendSelection& backend = config.backend;
  const auto stage_accelerated = [&](std::size_t workload) {
    return backend.selected != "cpu" && workload >= detail::accelerated_workload;
  };
  const bool diffusion_accelerated = stage_accelerated(detail::saturating_product({edges.size(), rows}));
  const bool mean_accelerated = stage_accelerated(detail::saturating_product({rows, nodes}));
  const bool variance_accelerated = mean_accelerated;
  const bool correlation_accelerated = stage_accelerated(detail::saturating_product({horizons, edges.size()}));

  DiffusionState state(rows, nodes);
  detail::parallel_for_each(rows, 64, [&](std::size_t r) {
    const std::span<double> row = state.row(r);
    for (std::size_t j = 0; j < nodes; ++j) row[j] = diffusion_shock(r, j, config.diffusion_steps, config.shock_scale);
  });
  diffuse(state, config, nodes, edges, diffusion_accelerated);

  DiffusionScenarioResult result;
  result.scenarios.resize(scenarios);
  detail::parallel_for_each(scenarios, 1, [&](std::size_t s) {
    Matrix scenario(horizons, nodes);
    for (std::size_t h = 0; h < horizons; ++h) {
      const double* shocked = state.values().data() + (s * horizons + h) * nodes;
      const std::span<const double> forecast = point_forecast[h];
      const std::span<double> out = scenario.row(h);
      for (std::size_t j = 0; j < nodes; ++j) out[j] = shocked[j] + forecast[j];
    }
    result.scenarios[s] = std::move(scenario);
  });
  result.scenario_mean = detail::ensemble_mean(result.scenarios, backend, mean_accelerated);
  result.scenario_variance =
      detail::ensemble_variance(result.scenarios, result.scenario_mean, backend, variance_accelerated);
  result.spatial_correlation =
      detail::mean_spatial_correlation(result.scenario_mean, edges, backend, correlation_accelerated);

  double absolute_delta = 0.0;
  double variance_total = 0.0;
  for (std::size_t h = 0; h < horizons; ++h) {
    const std::span<const double> forecast = point_forecast[h];
    for (std::size_t j = 0; j < nodes; ++j) {
      absolute_delta += std::fabs(result.scenario_mean.at(h, j) - forecast[j]);
      variance_total += result.scenario_variance.at(h, j);
    }
  }
  const auto cells = static_cast<double>(horizons * nodes);
  result.point_forecast_comparison = {{"mean_absolute_delta", absolute_delta / cells},
                                      {"mean_variance", variance_total / static_cast<double>(nodes * horizons)}};

  const auto label = [&](bool accelerated) { return accelerated ? backend.selected : std::string("cpu"); };
  result.metadata = config.metadata;
  result.metadata["scenario_count"] = std::to_string(config.scenario_count);
  result.metadata["diffusion_steps"] = std::to_string(config.diffusion_steps);
  result.metadata["shock_scale"] = plain_decimal(config.shock_scale);
  result.metadata["scenario_mean_backend"] = label(mean_accelerated);
  result.metadata["scenario_variance_backend"] = label(variance_accelerated);
  result.metadata["spatial_correlation_backend"] = label(correlation_accelerated);
  return result;
}

std::string generate_diffusion_scenarios_json(RowsView point_forecast, std::span<const DiffusionEdge> edges,
                                              std::uint64_t scenario_count, std::uint64_t diffusion_steps,
                                              double shock_scale, std::optional<std::string_view> backend) {
  const DiffusionScenarioConfig config = diffusion_scenario_config(scenario_count, diffusion_steps, shock_scale, backend);
  return diffusion_scenario_result_json(prob_diffusion_scenario_generate(config, point_forecast, edges));
}

}  // namespace vantrel::prob
