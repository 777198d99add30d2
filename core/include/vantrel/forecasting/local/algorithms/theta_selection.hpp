#pragma once

// The optimized-Theta choice: every (theta, alpha) pair of two grids scored on all series at once
// (on a holdout when the series are long enough, on in-sample one-step errors otherwise), keeping
// the pair with the smallest pooled mean squared error.

#include <cstdint>
#include <optional>
#include <vector>

#include "vantrel/forecasting/local/algorithms/theta.hpp"
#include "vantrel/forecasting/local/series_values.hpp"

namespace vantrel::forecasting {

struct ThetaGridScore {
  double theta = 0.0;
  double alpha = 0.0;
  double mse = 0.0;

  friend bool operator==(const ThetaGridScore&, const ThetaGridScore&) = default;
};

struct ThetaSelection {
  double selected_theta = 0.0;
  double selected_alpha = 0.0;
  std::uint64_t validation_window = 0;
  std::vector<ThetaGridScore> validation_scores;  // theta-major grid order
};

// The grids hold valid parameters. Messages name the model "optimized_theta".
ThetaSelection select_theta_parameters(const SeriesValues& series, const std::vector<double>& theta_grid,
                                       const std::vector<double>& alpha_grid,
                                       const std::optional<ThetaSeasonality>& seasonality);

}  // namespace vantrel::forecasting
