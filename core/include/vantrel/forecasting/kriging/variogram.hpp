#pragma once
// The empirical semivariogram of a set of observations in equal-width distance bins (with the same
// anisotropic distance as kriging), and the choice of a kriging configuration by scoring a grid of
// variogram models and parameters against those bins.
//
// Every failure is a vantrel::core::ModelError (InvalidInput).

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/kriging/config.hpp"

namespace vantrel::forecasting {

struct EmpiricalVariogramBin {
  double lag_min = 0.0;
  double lag_max = 0.0;
  double lag_center = 0.0;
  double mean_distance = 0.0;
  double semivariance = 0.0;
  std::size_t pair_count = 0;  // at least 1: empty bins are left out
};

struct OrdinaryKrigingVariogramFit {
  OrdinaryKrigingConfig config;
  double weighted_sse = 0.0;
  std::vector<EmpiricalVariogramBin> bins;
};

// Every pair i < j is visited twice (for the largest distance, then for the bins) and never stored:
// memory stays linear in the observations.
std::vector<EmpiricalVariogramBin> empirical_variogram(std::span<const KrigingObservation> observations,
                                                       std::size_t bin_count, std::optional<double> max_distance,
                                                       double anisotropy_angle_degrees, double anisotropy_scaling,
                                                       std::string_view backend_name);

// sum over bins of pair_count * (semivariance - variogram at the bin's mean pair distance)^2.
double variogram_weighted_sse(const OrdinaryKrigingConfig& config, std::span<const EmpiricalVariogramBin> bins);

// An empty candidate list stands for its default (all four models; ranges, nuggets and sills scaled
// from the bins). The smallest score wins; equal scores go to the earlier candidate (model, range,
// nugget, sill; the sill varying fastest).
OrdinaryKrigingVariogramFit fit_ordinary_kriging_variogram(std::span<const KrigingObservation> observations,
                                                           std::span<const VariogramModel> variogram_models,
                                                           std::span<const double> range_candidates,
                                                           std::span<const double> nugget_candidates,
                                                           std::span<const double> sill_candidates,
                                                           std::size_t bin_count, double anisotropy_angle_degrees,
                                                           double anisotropy_scaling, std::string_view backend_name);

}  // namespace vantrel::forecasting
