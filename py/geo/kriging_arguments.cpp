#include "geo/kriging_arguments.h"

#include <string>

#include <vantrel/core/utilities.hpp>

namespace vantrel::py::geo {

std::vector<vantrel::forecasting::KrigingObservation> kriging_observations(const std::vector<ObservationRow>& rows) {
  std::vector<vantrel::forecasting::KrigingObservation> out;
  out.reserve(rows.size());
  for (const ObservationRow& row : rows) {
    out.push_back(vantrel::forecasting::KrigingObservation{row.get<0>(), row.get<1>(), row.get<2>()});
  }
  return out;
}

std::vector<vantrel::forecasting::KrigingPoint> kriging_targets(const std::vector<TargetRow>& rows) {
  std::vector<vantrel::forecasting::KrigingPoint> out;
  out.reserve(rows.size());
  for (const TargetRow& row : rows) out.push_back(vantrel::forecasting::KrigingPoint{row.get<0>(), row.get<1>()});
  return out;
}

vantrel::forecasting::VariogramModel parse_variogram_model(std::string_view name) {
  using vantrel::forecasting::VariogramModel;
  const std::string text = core::normalized_option_text(name);
  if (text == "exp" || text == "exponential") return VariogramModel::Exponential;
  if (text == "gauss" || text == "gaussian") return VariogramModel::Gaussian;
  if (text == "sphere" || text == "spherical") return VariogramModel::Spherical;
  if (text == "linear") return VariogramModel::Linear;
  throw value_error_from_string("unsupported kriging variogram_model " + text +
                                "; expected exponential, gaussian, spherical, or linear");
}

vantrel::forecasting::KrigingDrift parse_kriging_drift(std::string_view name) {
  using vantrel::forecasting::KrigingDrift;
  const std::string text = core::normalized_option_text(name);
  if (text == "ordinary" || text == "constant" || text == "none") return KrigingDrift::Ordinary;
  if (text == "linear" || text == "universal" || text == "universal_linear") return KrigingDrift::Linear;
  throw value_error_from_string("unsupported kriging drift " + text + "; expected ordinary or linear");
}

vantrel::forecasting::OrdinaryKrigingConfig kriging_config_from_arguments(std::string_view variogram_model,
                                                                 std::string_view drift,
                                                                 std::optional<std::uint64_t> max_neighbors,
                                                                 std::uint64_t min_neighbors,
                                                                 std::optional<double> max_distance, double range,
                                                                 double nugget, double sill,
                                                                 double anisotropy_angle_degrees,
                                                                 double anisotropy_scaling) {
  const vantrel::forecasting::VariogramModel model = parse_variogram_model(variogram_model);
  const vantrel::forecasting::KrigingDrift parsed_drift = parse_kriging_drift(drift);
  vantrel::forecasting::OrdinaryKrigingConfig config = vantrel::forecasting::kriging_config_new(range, nugget);
  config = vantrel::forecasting::kriging_config_with_sill(config, sill);
  config = vantrel::forecasting::kriging_config_with_anisotropy(config, anisotropy_angle_degrees, anisotropy_scaling);
  std::optional<std::size_t> max_count;
  if (max_neighbors) max_count = static_cast<std::size_t>(*max_neighbors);
  config = vantrel::forecasting::kriging_config_with_neighbor_limits(
      config, max_count, static_cast<std::size_t>(min_neighbors), max_distance);
  config.variogram_model = model;
  config.drift = parsed_drift;
  return config;
}

}  // namespace vantrel::py::geo
