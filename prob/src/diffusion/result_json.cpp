#include "matrix_json.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/prob/diffusion/scenarios.hpp"

namespace vantrel::prob {

inline const auto& json_description(json::type_tag<DiffusionScenarioResult>) {
  using R = DiffusionScenarioResult;
  using Scenarios = json::codec::ListOf<detail::MatrixCodec, Matrix>;
  static const auto description = json::record<R>(
      "DiffusionScenarioResult", json::required<Scenarios>("scenarios", &R::scenarios),
      json::required<detail::MatrixCodec>("scenario_mean", &R::scenario_mean),
      json::required<detail::MatrixCodec>("scenario_variance", &R::scenario_variance),
      json::required("spatial_correlation", &R::spatial_correlation),
      json::required("point_forecast_comparison", &R::point_forecast_comparison),
      json::required("metadata", &R::metadata));
  return description;
}

std::string diffusion_scenario_result_json(const DiffusionScenarioResult& result) { return json::to_string(result); }

}  // namespace vantrel::prob
