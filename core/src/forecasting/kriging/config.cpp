#include "vantrel/forecasting/kriging/config.hpp"

#include <cmath>
#include <string>

#include "forecasting/kriging/geometry.hpp"
#include "forecasting/numeric_support.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

using detail::positive_finite;
using detail::require_positive_finite;

void require_finite_angle(double angle_degrees) {
  if (!std::isfinite(angle_degrees)) throw_invalid_input("anisotropy_angle_degrees must be finite");
}

}  // namespace

std::string_view variogram_model_name(VariogramModel model) {
  switch (model) {
    case VariogramModel::Exponential: return "Exponential";
    case VariogramModel::Gaussian: return "Gaussian";
    case VariogramModel::Spherical: return "Spherical";
    case VariogramModel::Linear: return "Linear";
  }
  return "Exponential";
}

std::string_view variogram_model_lower_name(VariogramModel model) {
  switch (model) {
    case VariogramModel::Exponential: return "exponential";
    case VariogramModel::Gaussian: return "gaussian";
    case VariogramModel::Spherical: return "spherical";
    case VariogramModel::Linear: return "linear";
  }
  return "exponential";
}

std::string_view kriging_drift_name(KrigingDrift drift) {
  return drift == KrigingDrift::Linear ? "Linear" : "Ordinary";
}

std::string_view kriging_drift_lower_name(KrigingDrift drift) {
  return drift == KrigingDrift::Linear ? "linear" : "ordinary";
}

std::size_t drift_term_count(KrigingDrift drift) { return 2 * static_cast<std::size_t>(drift) + 1; }

OrdinaryKrigingConfig kriging_config_new(double range, double nugget) {
  OrdinaryKrigingConfig config;
  config.range = range;
  config.nugget = nugget;
  validate_kriging_config(config);
  return config;
}

OrdinaryKrigingConfig kriging_config_with_sill(OrdinaryKrigingConfig config, double sill) {
  config.sill = sill;
  validate_kriging_config(config);
  return config;
}

OrdinaryKrigingConfig kriging_config_with_anisotropy(OrdinaryKrigingConfig config, double angle_degrees,
                                                     double scaling) {
  require_finite_angle(angle_degrees);
  require_positive_finite(scaling, "anisotropy_scaling");
  config.anisotropy_angle_degrees = angle_degrees;
  config.anisotropy_scaling = scaling;
  validate_kriging_config(config);
  return config;
}

OrdinaryKrigingConfig kriging_config_with_neighbor_limits(OrdinaryKrigingConfig config,
                                                          std::optional<std::size_t> max_neighbors,
                                                          std::size_t min_neighbors,
                                                          std::optional<double> max_distance) {
  config.max_neighbors = max_neighbors;
  config.min_neighbors = min_neighbors;
  config.max_distance = max_distance;
  validate_kriging_config(config);
  return config;
}

const OrdinaryKrigingConfig& validate_kriging_config(const OrdinaryKrigingConfig& config) {
  require_positive_finite(config.range, "range");
  if (!std::isfinite(config.nugget) || config.nugget < 0.0) throw_invalid_input("nugget must be finite and non-negative");
  require_positive_finite(config.sill, "sill");
  require_finite_angle(config.anisotropy_angle_degrees);
  require_positive_finite(config.anisotropy_scaling, "anisotropy_scaling");
  if (config.min_neighbors == 0) throw_invalid_input("min_neighbors must be positive");
  if (config.max_neighbors) {
    const std::size_t max_neighbors = *config.max_neighbors;
    if (max_neighbors == 0) throw_invalid_input("max_neighbors must be positive when provided");
    if (max_neighbors < config.min_neighbors) throw_invalid_input("min_neighbors must be <= max_neighbors");
    const std::size_t terms = drift_term_count(config.drift);
    if (max_neighbors < terms) {
      throw_invalid_input("max_neighbors must be at least " + std::to_string(terms) + " for " +
                          std::string(kriging_drift_name(config.drift)) + " kriging drift");
    }
  }
  if (config.max_distance) require_positive_finite(*config.max_distance, "max_distance");
  return config;
}

void validate_kriging_observations(std::span<const KrigingObservation> observations) {
  if (observations.empty()) throw_invalid_input("kriging observations must not be empty");
  for (std::size_t i = 0; i < observations.size(); ++i) {
    const KrigingObservation& o = observations[i];
    if (!std::isfinite(o.x) || !std::isfinite(o.y)) {
      throw_invalid_input("kriging observation " + std::to_string(i) + " coordinates must be finite");
    }
    if (!std::isfinite(o.value)) throw_invalid_input("kriging observation " + std::to_string(i) + " value must be finite");
  }
}

double anisotropic_distance(const OrdinaryKrigingConfig& config, KrigingPoint a, KrigingPoint b) {
  if (detail::AnisotropyFrame::is_isotropic(config)) return detail::AnisotropyFrame::euclidean(a.x, a.y, b.x, b.y);
  return detail::AnisotropyFrame(config).distance(a.x, a.y, b.x, b.y);
}

std::array<float, 2> anisotropic_point(const OrdinaryKrigingConfig& config, KrigingPoint point) {
  const detail::AnisotropyFrame frame(config);
  return {static_cast<float>(frame.frame_x(point.x, point.y)), static_cast<float>(frame.frame_y(point.x, point.y))};
}

double variogram_value(const OrdinaryKrigingConfig& config, double distance) {
  return detail::VariogramCurve(config)(distance);
}

}  // namespace vantrel::forecasting
