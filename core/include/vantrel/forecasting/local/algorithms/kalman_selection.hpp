#pragma once
// Holdout grid search of the Kalman variances: each candidate filters the training part of every
// series, forecasts the held-out part and is scored by the mean Gaussian negative log predictive
// density pooled over all series (mean squared error, then the smaller variances, break ties).
//
// Every failure is a vantrel::core::ModelError (InvalidInput).

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/local/algorithms/kalman_filter.hpp"
#include "vantrel/forecasting/local/series_values.hpp"

namespace vantrel::forecasting {

struct KalmanHoldoutTotals {
  double squared_error_sum = 0.0;
  double negative_log_likelihood_sum = 0.0;
  std::size_t count = 0;
};

struct KalmanValidationScore {
  double level_process_variance = 0.0;
  double trend_process_variance = 0.0;
  double observation_variance = 0.0;
  double mse = 0.0;
  double negative_log_likelihood = 0.0;
};

struct LocalLevelKalmanValidationScore {
  double level_process_variance = 0.0;
  double observation_variance = 0.0;
  double mse = 0.0;
  double negative_log_likelihood = 0.0;
};

struct KalmanGridCandidate {
  std::size_t level_index = 0;
  std::size_t trend_index = 0;
  std::size_t observation_index = 0;
  KalmanVariances variances;
};

struct LocalLevelKalmanGridCandidate {
  std::size_t level_index = 0;
  std::size_t observation_index = 0;
  LocalLevelKalmanVariances variances;
};

struct KalmanSelection {
  std::vector<KalmanValidationScore> validation_scores;  // grid order
  KalmanVariances selected;
};

struct LocalLevelKalmanSelection {
  std::vector<LocalLevelKalmanValidationScore> validation_scores;
  LocalLevelKalmanVariances selected;
};

inline constexpr std::string_view auto_kalman_model_name = "auto_kalman";
inline constexpr std::string_view auto_local_level_kalman_model_name = "auto_local_level_kalman";

// Rows held out at the end of a series of `row_count` rows that needs `minimum_training_rows` to fit.
std::size_t kalman_holdout_window(std::string_view series_id, std::size_t row_count, std::size_t minimum_training_rows,
                                  std::optional<std::size_t> validation_window, std::string_view model_name);

KalmanHoldoutTotals validate_kalman_candidate_on_series(const KalmanVariances& variances,
                                                        std::optional<std::size_t> validation_window,
                                                        std::string_view series_id, std::span<const double> targets);
KalmanHoldoutTotals validate_local_level_kalman_candidate_on_series(const LocalLevelKalmanVariances& variances,
                                                                    std::optional<std::size_t> validation_window,
                                                                    std::string_view series_id,
                                                                    std::span<const double> targets);

KalmanValidationScore score_kalman_candidate(const KalmanGridCandidate& candidate,
                                             const SeriesValues& series,
                                             std::optional<std::size_t> validation_window);
LocalLevelKalmanValidationScore score_local_level_kalman_candidate(const LocalLevelKalmanGridCandidate& candidate,
                                                                   const SeriesValues& series,
                                                                   std::optional<std::size_t> validation_window);

// Series in ascending id order (each with its targets in time order); grids in the caller's order (level outermost, observation innermost).
KalmanSelection select_kalman_variances(const SeriesValues& series,
                                        std::span<const double> level_process_variance_grid,
                                        std::span<const double> trend_process_variance_grid,
                                        std::span<const double> observation_variance_grid,
                                        std::optional<std::size_t> validation_window);
LocalLevelKalmanSelection select_local_level_kalman_variances(const SeriesValues& series,
                                                              std::span<const double> level_process_variance_grid,
                                                              std::span<const double> observation_variance_grid,
                                                              std::optional<std::size_t> validation_window);

}  // namespace vantrel::forecasting
