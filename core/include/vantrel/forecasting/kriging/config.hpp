#pragma once
// The vocabulary every ordinary-kriging computation shares: the configuration with its builders and
// checks, the variogram models, the drifts, the anisotropic distance and the observation checks.
//
// Every failure is a vantrel::core::ModelError (InvalidInput) carrying a fixed message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantrel::forecasting {

// Codes are the values records use.
enum class VariogramModel : std::uint8_t { Exponential = 0, Gaussian = 1, Spherical = 2, Linear = 3 };
enum class KrigingDrift : std::uint8_t { Ordinary = 0, Linear = 1 };

// "Exponential", "Gaussian", "Spherical", "Linear" (messages); lower case in text forms and metadata.
std::string_view variogram_model_name(VariogramModel model);
std::string_view variogram_model_lower_name(VariogramModel model);
// "Ordinary", "Linear"; lower case "ordinary", "linear".
std::string_view kriging_drift_name(KrigingDrift drift);
std::string_view kriging_drift_lower_name(KrigingDrift drift);

// 1 for Ordinary (the constant), 3 for Linear (the constant, x, y).
std::size_t drift_term_count(KrigingDrift drift);

struct OrdinaryKrigingConfig {
  double range = 1.0;
  double nugget = 0.0;
  double sill = 1.0;  // the partial sill: bounded models level off at nugget + sill
  VariogramModel variogram_model = VariogramModel::Exponential;
  KrigingDrift drift = KrigingDrift::Ordinary;
  double anisotropy_angle_degrees = 0.0;
  double anisotropy_scaling = 1.0;
  std::optional<std::size_t> max_neighbors;
  std::size_t min_neighbors = 1;
  std::optional<double> max_distance;
};

// Without neighbour limits every observation takes part in every prediction.
inline bool is_all_neighbor_config(const OrdinaryKrigingConfig& config) {
  return !config.max_neighbors && !config.max_distance;
}

struct KrigingObservation {
  double x = 0.0;
  double y = 0.0;
  double value = 0.0;
};

struct KrigingPoint {
  double x = 0.0;
  double y = 0.0;
};

OrdinaryKrigingConfig kriging_config_new(double range, double nugget);
OrdinaryKrigingConfig kriging_config_with_sill(OrdinaryKrigingConfig config, double sill);
OrdinaryKrigingConfig kriging_config_with_anisotropy(OrdinaryKrigingConfig config, double angle_degrees,
                                                     double scaling);
OrdinaryKrigingConfig kriging_config_with_neighbor_limits(OrdinaryKrigingConfig config,
                                                          std::optional<std::size_t> max_neighbors,
                                                          std::size_t min_neighbors,
                                                          std::optional<double> max_distance);

// The configuration unchanged, or the first failed rule.
const OrdinaryKrigingConfig& validate_kriging_config(const OrdinaryKrigingConfig& config);
void validate_kriging_observations(std::span<const KrigingObservation> observations);

// Distance after rotating by the anisotropy angle and dividing the cross-axis component by the scaling.
double anisotropic_distance(const OrdinaryKrigingConfig& config, KrigingPoint a, KrigingPoint b);
// The point in that rotated and scaled frame, in single precision (for the accelerator's distances).
std::array<float, 2> anisotropic_point(const OrdinaryKrigingConfig& config, KrigingPoint point);
// nugget + sill * f(distance / range).
double variogram_value(const OrdinaryKrigingConfig& config, double distance);

}  // namespace vantrel::forecasting
