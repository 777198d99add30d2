#pragma once

// One exponential-smoothing parameter set for a whole panel, chosen on the held-out last rows of
// every series by the pooled mean squared error of a grid of candidates.

#include <cstdint>
#include <optional>
#include <vector>

#include "vantrel/forecasting/local/series_values.hpp"

namespace vantrel::forecasting {

struct AutoEtsGrids {
  std::vector<double> alpha;
  std::vector<double> beta;
  std::vector<std::optional<double>> gamma;
  std::vector<double> damping_phi;
};

struct AutoEtsCandidate {
  std::optional<double> gamma;
  double alpha = 0.0;
  double beta = 0.0;
  double damping_phi = 1.0;

  friend bool operator==(const AutoEtsCandidate&, const AutoEtsCandidate&) = default;
};

struct AutoEtsScore {
  std::optional<double> gamma;
  double alpha = 0.0;
  double beta = 0.0;
  double damping_phi = 1.0;
  double mse = 0.0;

  friend bool operator==(const AutoEtsScore&, const AutoEtsScore&) = default;
};

struct AutoEtsSelection {
  std::uint64_t validation_window = 0;
  std::vector<AutoEtsScore> scores;  // candidate order: alpha outermost, then beta, gamma, damping_phi
  AutoEtsCandidate selected;
};

// Fails with the holdout messages (model "auto_ets"), the per-series fit and validation messages,
// "auto_ets validation produced no held-out forecasts", "auto_ets validation MSE must be finite" and
// "auto_ets candidate grid must not be empty".
AutoEtsSelection select_auto_ets(const SeriesValues& series, std::optional<std::uint64_t> season_length,
                                 const AutoEtsGrids& grids);

}  // namespace vantrel::forecasting
