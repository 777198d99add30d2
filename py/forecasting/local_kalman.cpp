// The Kalman forecaster classes: a local-linear-trend or local-level state-space model per series,
// with fixed variances or with variances chosen from grids on a holdout of every series (the
// engine's grid search).
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <vantrel/forecasting/local/forecasters/kalman_forecasters.hpp>

#include "forecasting/local_classes.h"
#include "forecasting/local_frame.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {
namespace {

namespace engine = ::vantrel::forecasting;

using Grid = std::optional<std::vector<double>>;

engine::KalmanForecaster make_kalman(double level_process_variance, double trend_process_variance,
                                     double observation_variance) {
  return engine::KalmanForecaster(
      engine::KalmanVariances{level_process_variance, trend_process_variance, observation_variance});
}

engine::LocalLevelKalmanForecaster make_local_level_kalman(double level_process_variance,
                                                           double observation_variance) {
  return engine::LocalLevelKalmanForecaster(
      engine::LocalLevelKalmanVariances{level_process_variance, observation_variance});
}

// A grid given as None (or left out) is the default grid.
std::vector<double> grid_or(Grid given, std::vector<double> fallback) {
  return given ? std::move(*given) : std::move(fallback);
}

engine::AutoKalmanForecaster make_auto_kalman(Grid level_process_variance_grid, Grid trend_process_variance_grid,
                                              Grid observation_variance_grid,
                                              std::optional<std::uint64_t> validation_window) {
  engine::KalmanVarianceGrids defaults = engine::default_kalman_variance_grids();
  engine::KalmanVarianceGrids grids{
      grid_or(std::move(level_process_variance_grid), std::move(defaults.level_process_variance)),
      grid_or(std::move(trend_process_variance_grid), std::move(defaults.trend_process_variance)),
      grid_or(std::move(observation_variance_grid), std::move(defaults.observation_variance))};
  return engine::AutoKalmanForecaster(std::move(grids), validation_window);
}

engine::AutoLocalLevelKalmanForecaster make_auto_local_level_kalman(Grid level_process_variance_grid,
                                                                    Grid observation_variance_grid,
                                                                    std::optional<std::uint64_t> validation_window) {
  engine::KalmanVarianceGrids defaults = engine::default_kalman_variance_grids();
  return engine::AutoLocalLevelKalmanForecaster(
      grid_or(std::move(level_process_variance_grid), std::move(defaults.level_process_variance)),
      grid_or(std::move(observation_variance_grid), std::move(defaults.observation_variance)), validation_window);
}

const Class<engine::KalmanForecaster> kalman_class = local_forecaster_class(
    Class<engine::KalmanForecaster>("KalmanForecaster")
        .constructor<&make_kalman>({arg("level_process_variance") = 0.05, arg("trend_process_variance") = 0.005,
                                    arg("observation_variance") = 1.0}));

const Class<engine::LocalLevelKalmanForecaster> local_level_kalman_class = local_forecaster_class(
    Class<engine::LocalLevelKalmanForecaster>("LocalLevelKalmanForecaster")
        .constructor<&make_local_level_kalman>(
            {arg("level_process_variance") = 0.05, arg("observation_variance") = 1.0}));

const Class<engine::AutoKalmanForecaster> auto_kalman_class = local_forecaster_class(
    Class<engine::AutoKalmanForecaster>("AutoKalmanForecaster")
        .constructor<&make_auto_kalman>({arg("level_process_variance_grid") = none,
                                         arg("trend_process_variance_grid") = none,
                                         arg("observation_variance_grid") = none, arg("validation_window") = none}));

const Class<engine::AutoLocalLevelKalmanForecaster> auto_local_level_kalman_class = local_forecaster_class(
    Class<engine::AutoLocalLevelKalmanForecaster>("AutoLocalLevelKalmanForecaster")
        .constructor<&make_auto_local_level_kalman>({arg("level_process_variance_grid") = none,
                                                     arg("observation_variance_grid") = none,
                                                     arg("validation_window") = none}));

}  // namespace

const ClassDef& kalman_forecaster = kalman_class;
const ClassDef& local_level_kalman_forecaster = local_level_kalman_class;
const ClassDef& auto_kalman_forecaster = auto_kalman_class;
const ClassDef& auto_local_level_kalman_forecaster = auto_local_level_kalman_class;

}  // namespace vantrel::py::forecasting
