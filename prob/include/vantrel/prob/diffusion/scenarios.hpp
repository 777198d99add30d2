#pragma once

// Graph diffusion scenarios (experimental): a point forecast over a network of nodes becomes an
// ensemble of scenarios, each the forecast plus a field of hashed shocks spread along the weighted
// edges for a fixed number of steps, summarised by mean, variance, a spatial correlation and a
// comparison with the point forecast. Nothing random is drawn: equal inputs give equal outputs.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/prob/rows.hpp"

namespace vantrel::prob {

// Carries value from the source node into the target node (columns of the point forecast).
struct DiffusionEdge {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  double weight = 0.0;
};

struct DiffusionScenarioConfig {
  std::string capability_tier;    // "experimental"
  accel::BackendSelection backend;  // resolved for csr_diffusion and dense
  std::uint64_t scenario_count = 0;
  std::uint64_t diffusion_steps = 0;
  double shock_scale = 0.0;
  std::map<std::string, std::string> metadata;
};

struct DiffusionScenarioResult {
  std::vector<Matrix> scenarios;  // one horizon × node matrix per scenario
  Matrix scenario_mean;           // horizon × node
  Matrix scenario_variance;       // population variance, horizon × node
  double spatial_correlation = 0.0;
  std::map<std::string, double> point_forecast_comparison;  // "mean_absolute_delta", "mean_variance"
  std::map<std::string, std::string> metadata;
};

// Checks the settings (backend first; an absent name means "cpu") and records the base metadata.
// Failures are ProbError.
DiffusionScenarioConfig diffusion_scenario_config(std::uint64_t scenario_count, std::uint64_t diffusion_steps,
                                                  double shock_scale, std::optional<std::string_view> backend);

// The simulation: point_forecast has one row per horizon step and one column per node. Failures
// are ProbError.
DiffusionScenarioResult prob_diffusion_scenario_generate(const DiffusionScenarioConfig& config, RowsView point_forecast,
                                                         std::span<const DiffusionEdge> edges);

// Configuration, simulation and the result as compact JSON.
std::string generate_diffusion_scenarios_json(RowsView point_forecast, std::span<const DiffusionEdge> edges,
                                              std::uint64_t scenario_count, std::uint64_t diffusion_steps,
                                              double shock_scale, std::optional<std::string_view> backend);

// The shock of state row `row` (scenario s, horizon h: row s·H + h) at `node`, a value in
// [−shock_scale, 0.9998·shock_scale].
double diffusion_shock(std::uint64_t row, std::uint64_t node, std::uint64_t diffusion_steps, double shock_scale);

// Compact JSON: "scenarios", "scenario_mean", "scenario_variance", "spatial_correlation",
// "point_forecast_comparison", "metadata"; non-finite numbers as null.
std::string diffusion_scenario_result_json(const DiffusionScenarioResult& result);

}  // namespace vantrel::prob
