#pragma once
// The forecast distributions one horizon step at a time, so holdout scoring walks a forecast without
// building its list. The public forecasts are these checks followed by these steps.

#include <cstddef>

#include "vantrel/forecasting/local/algorithms/kalman_filter.hpp"

namespace vantrel::forecasting::detail {

// The checks of the local-level forecast, in its order.
void check_local_level_kalman_forecast(std::size_t horizon, double level, double variance,
                                       double level_process_variance, double observation_variance,
                                       double interval_z);
KalmanForecastPoint local_level_kalman_forecast_point(std::size_t h, double level, double variance,
                                                      double level_process_variance, double observation_variance,
                                                      double interval_z);

// The checks of the local-linear-trend forecast, in its order; gives the cleaned final covariance.
KalmanCovariance check_kalman_forecast(const KalmanCovariance& final_covariance, const KalmanVariances& variances,
                                       std::size_t horizon, double level, double trend, double interval_z);
// Step h from the cleaned covariance; throws when the state variance is not finite or too negative.
KalmanForecastPoint kalman_forecast_point(const KalmanCovariance& cleaned_covariance,
                                          const KalmanVariances& variances, std::size_t h, double level,
                                          double trend, double interval_z);

}  // namespace vantrel::forecasting::detail
