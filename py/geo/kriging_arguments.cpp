#include "geo/kriging_arguments.h"

#include <string>

#include <vantrel/core/utilities.hpp>

namespace vantrel::py::geo {

std::vector<forecasting::KrigingObservation> kriging_observations(const std::vector<ObservationRow>& rows) {
  std::vector<forecasting::KrigingObservation> out;
  out.reserve(rows.size());
  for (const ObservationRow& row : rows) {
    out.push_back(forecasting::KrigingObservation{row.get<0>(), row.get<1>(), row.get<2>()});
  }
  return out;
}

std::vector<forecasting::KrigingPoint> kriging_targets(const std::vector<TargetRow>& rows) {
  std::vector<forecasting::KrigingPoint> out;
  out.reserve(rows.size());
  for (const TargetRow& row : rows) out.push_back(forecasting::KrigingPoint{row.get<0>(), row.get<1>()});
  return out;
}

forecasting::VariogramModel parse_variogram_model(std::string_view name) {
  using forecasting::VariogramModel;
  const std::string text = core::normalized_option_text(name);
  if (text == "exp" || text == "exponential") return VariogramModel::Exponential;
  if (text == "gauss" || text == "gaussian") return VariogramModel::Gaussian;
  if (text == "sphere" || text == "spherical") return VariogramModel::Spherical;
  if (text == "linear") return VariogramModel::Linear;
  throw value_error_from_string("unsupported kriging variogram_model " + text +
                                "; expected exponential, gaussian, spherical, or linear");
}

forecasting::KrigingDrift parse_kriging_drift(std::string_view name) {
  using forecasting::KrigingDrift;
  const std::string text = core::normalized_option_text(name);
  if (text == "ordinary" || text == "constant" || text == "none") return KrigingDrift::Ordinary;
  if (text == "linear" || text == "universal" || text == "universal_linear") return KrigingDrift::Linear;
  throw value_error_from_string("unsupported kriging drift " + text + "; expected ordinary or linear");
}

forecasting::OrdinaryKrigingConfig kriging_config_from_arguments(std::string_view variogram_model,
                                                                 std::string_view drift,
                                                                 std::optional<std::uint64_t> max_neighbors,
                                                                 std::uint64_t min_neighbors,
                                                                 std::optional<double> max_distance, double range,
                                                                 double nugget, double sill,
                                                                 double anisotropy_angle_degrees,
                                                                 double anisotropy_scaling) {
  const forecasting::VariogramModel model = parse_variogram_model(variogram_model);
  const forecasting::KrigingDrift parsed_drift = parse_kriging_drift(drift);
  forecasting::OrdinaryKrigingConfig config = forecasting::kriging_config_new(range, nugget);
  config = forecasting::kriging_config_with_sill(config, sill);
  config = forecasting::kriging_config_with_anisotropy(config, anisotropy_angle_degrees, anisotropy_scaling);
  std::optional<std::size_t> max_count;
  if (max_neighbors) max_count = static_cast<std::size_t>(*max_neighbors);
  config = forecasting::kriging_config_with_neighbor_limits(config, max_count, static_cast<std::size_t>(min_neighbors),
                                                            max_distance);
  config.variogram_model = model;
  config.drift = parsed_drift;
  return config;
}

}  // namespace vantrel::py::geo
