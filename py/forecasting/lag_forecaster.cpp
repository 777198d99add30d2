// VantrelLagForecaster: the global boosted lag forecaster, one ensemble trained on the lag features of
// every series of a frame, forecasting recursively.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/forecasting/global.hpp>

#include "forecasting/data.h"
#include "forecasting/forecasting.h"
#include "forecasting/lag_arguments.h"
#include "forecasting/lag_forecaster.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {

namespace engine = ::vantrel::forecasting;

const engine::ForecastingModel& forecasting_model(const LagForecasterState& state) { return *state.model; }

namespace lag_forecaster_binding {
namespace {

const LagFeatureDefaults& lag_defaults() {
  static const LagFeatureDefaults defaults{{1, 7, 14}, {7, 28}, {7, 28}, {7, 28}, {7, 28}};
  return defaults;
}

void check_recursive(LagForecasterState& s) {
  if (!s.recursive) throw value_error_from_literal("VantrelLagForecaster currently supports recursive=true only");
}

// The levels are checked, then dropped: the forecasts carry no intervals.
void check_levels(LagForecasterState& s) {
  if (s.prediction_interval_levels) check_prediction_interval_levels(*s.prediction_interval_levels);
  s.prediction_interval_levels.reset();
}

void build_forecaster(LagForecasterState& s) {
  s.model.emplace(lag_feature_config(s.features, lag_defaults(), s.target.trend_features), training_config(s.booster),
                  s.target.mode, std::nullopt, s.target.backend);
}

const Options<LagForecasterState>& lag_forecaster_options() {
  using S = LagForecasterState;
  static const auto table =
      options<S>(embed<&S::features>(lag_feature_options()),
                 option<&S::recursive>("recursive", true)
                     .check(Stage::early, check_recursive)
                     .check(Stage::late, build_forecaster),  // last, from every option
                 option<&S::prediction_interval_levels>("prediction_interval_levels", none)
                     .check(Stage::early, check_levels),
                 embed<&S::booster>(booster_options()), embed<&S::target>(target_options()));
  return table;
}

void fit(LagForecasterState& self, const ForecastFrameValue& frame) {
  without_gil([&] { self.model->fit(frame); });
}

ForecastResultValue predict(const LagForecasterState& self, std::uint64_t horizon) {
  return without_gil([&] { return self.model->predict(horizon); });
}

ForecastResultValue predict_with_known_future(const LagForecasterState& self, std::uint64_t horizon,
                                              const ForecastFrameValue& frame) {
  const engine::KnownFutureCovariates known_future = engine::known_future_covariates_from_frame(frame);
  return without_gil([&] { return self.model->predict_with_known_future(horizon, known_future); });
}

std::string metadata_json(const LagForecasterState& self) { return compact_json(self.model->metadata_json()); }

using S = LagForecasterState;
const Class<S> lag_forecaster_class =
    Class<S>("VantrelLagForecaster")
        .constructor(lag_forecaster_options())
        .method<&fit>("fit", {arg("frame")})
        .method<&predict>("predict", {arg("horizon")})
        .method<&predict_with_known_future>("predict_with_known_future", {arg("horizon"), arg("frame")})
        .method<&metadata_json>("metadata_json");

}  // namespace
}  // namespace lag_forecaster_binding

const ClassDef& vantrel_lag_forecaster = lag_forecaster_binding::lag_forecaster_class;

}  // namespace vantrel::py::forecasting
