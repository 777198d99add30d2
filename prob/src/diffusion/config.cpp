#include <array>
#include <cmath>

#include "backend.hpp"
#include "failure.hpp"
#include "vantrel/prob/diffusion/scenarios.hpp"

namespace vantrel::prob {

DiffusionScenarioConfig diffusion_scenario_config(std::uint64_t scenario_count, std::uint64_t diffusion_steps,
                                                  double shock_scale, std::optional<std::string_view> backend) {
  static constexpr std::array operations{accel::AcceleratorOperation::CsrDiffusion, accel::AcceleratorOperation::Dense};
  // Without a name the CPU runs everything: the accelerator is used only when asked for.
  accel::BackendSelection selection = detail::select_for_operations(backend.value_or("cpu"), operations);
  if (scenario_count == 0) detail::fail("scenario_count must be positive");
  if (diffusion_steps == 0) detail::fail("diffusion_steps must be positive");
  if (!std::isfinite(shock_scale) || !(shock_scale > 0.0)) detail::fail("shock_scale must be finite and positive");

  DiffusionScenarioConfig config;
  config.capability_tier = "experimental";
  config.metadata = {
      {"architecture", "geo_temporal_diffusion_scenario"},
      {"capability_tier", "experimental"},
      {"auto_geo_enabled", "false"},
      {"primary_benchmark_evidence", "false"},
      {"backend_requested", selection.requested},
      {"backend_selected", selection.selected},
  };
  config.backend = std::move(selection);
  config.scenario_count = scenario_count;
  config.diffusion_steps = diffusion_steps;
  config.shock_scale = shock_scale;
  return config;
}

}  // namespace vantrel::prob
