// ThetaForecaster and OptimizedThetaForecaster: the Theta method with one theta and alpha for every
// series, or with the pair chosen from two grids when fitted.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/forecasting/local/forecasters/theta_forecasters.hpp>

#include "forecasting/local_classes.h"
#include "forecasting/local_frame.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {
namespace {

namespace engine = ::vantrel::forecasting;

// The levels are checked first, then the seasonality, then the engine's theta and alpha checks.
engine::ThetaForecaster make_theta(double theta, double alpha, std::optional<std::uint64_t> season_length,
                                   std::optional<std::string> seasonality,
                                   std::optional<std::vector<double>> prediction_interval_levels) {
  check_optional_interval_levels(prediction_interval_levels);
  std::optional<engine::ThetaSeasonality> adjustment = resolve_theta_seasonality(season_length, seasonality);
  return engine::ThetaForecaster(adjustment, theta, alpha);
}

const Class<engine::ThetaForecaster> theta_class = local_forecaster_class(
    Class<engine::ThetaForecaster>("ThetaForecaster")
        .constructor<&make_theta>({arg("theta") = 2.0, arg("alpha") = 0.2, arg("season_length") = none,
                                   arg("seasonality") = none, arg("prediction_interval_levels") = none}));

// A grid given, even an empty one, replaces the default grid.
engine::OptimizedThetaForecaster make_optimized_theta(std::optional<std::vector<double>> theta_grid,
                                                      std::optional<std::vector<double>> alpha_grid,
                                                      std::optional<std::uint64_t> season_length,
                                                      std::optional<std::string> seasonality,
                                                      std::optional<std::vector<double>> prediction_interval_levels) {
  check_optional_interval_levels(prediction_interval_levels);
  std::optional<engine::ThetaSeasonality> adjustment = resolve_theta_seasonality(season_length, seasonality);
  return engine::OptimizedThetaForecaster(
      theta_grid ? std::move(*theta_grid) : engine::OptimizedThetaForecaster::default_theta_grid(),
      alpha_grid ? std::move(*alpha_grid) : engine::OptimizedThetaForecaster::default_alpha_grid(), adjustment);
}

const Class<engine::OptimizedThetaForecaster> optimized_theta_class = local_forecaster_class(
    Class<engine::OptimizedThetaForecaster>("OptimizedThetaForecaster")
        .constructor<&make_optimized_theta>({arg("theta_grid") = none, arg("alpha_grid") = none,
                                             arg("season_length") = none, arg("seasonality") = none,
                                             arg("prediction_interval_levels") = none}));

}  // namespace

const ClassDef& theta_forecaster = theta_class;
const ClassDef& optimized_theta_forecaster = optimized_theta_class;

}  // namespace vantrel::py::forecasting
