// AutoForecastModel: automatic forecasting over a bank of candidate forecasters validated on
// rolling origins, gated and blended. Objects are bound to the thread that created them.
#include <cstdint>
#include <optional>
#include <string>

#include <vantrel/forecasting/auto/model.hpp>
#include <vantrel/forecasting/auto/options.hpp>

#include "forecasting/auto_model.h"
#include "forecasting/conversions.h"
#include "forecasting/data.h"
#include "forecasting/forecasting.h"
#include "forecasting/lag_arguments.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {
namespace auto_model_binding {
namespace {

namespace engine = ::vantrel::forecasting;

const LagFeatureDefaults& auto_defaults() {
  static const LagFeatureDefaults defaults{{1, 2, 3, 7, 14, 28}, {7, 14, 28}, {7, 14, 28}, {7, 14, 28}, {7, 14, 28}};
  return defaults;
}

void check_recursive(AutoModelState& s) {
  if (!s.recursive) throw value_error_from_literal("AutoForecastModel currently supports recursive=true only");
}

// The objective is read after the target mode; the engine checks the numbers last.
void build_model(AutoModelState& s) {
  engine::AutoForecastOptions options;
  options.validation_window = s.validation_window;
  options.validation_origin_count = s.validation_origin_count;
  options.season_length = s.season_length;
  options.objective = engine::parse_forecast_objective(s.objective);
  options.baseline_displacement_gain = s.baseline_displacement_gain;
  options.hard_winner_relative_gain = s.hard_winner_relative_gain;
  options.min_blend_weight = s.min_blend_weight;
  options.max_blend_weight = s.max_blend_weight;
  options.max_direct_horizon = s.max_direct_horizon;
  options.max_candidate_count = s.max_candidate_count;
  options.target_mode = s.target.mode;
  options.training_config = training_config(s.booster);
  options.lag_config = lag_feature_config(s.features, auto_defaults(), s.target.trend_features);
  options.backend = s.target.backend;
  s.model.emplace(std::move(options));
}

const Options<AutoModelState>& auto_model_options() {
  using S = AutoModelState;
  static const auto table = options<S>(
      embed<&S::features>(lag_feature_options()), option<&S::season_length>("season_length", 7),
      option<&S::validation_window>("validation_window", none),
      option<&S::validation_origin_count>("validation_origin_count", 2),
      option<&S::objective>("objective", "rmse_wape"),
      option<&S::baseline_displacement_gain>("baseline_displacement_gain", 0.03),
      option<&S::hard_winner_relative_gain>("hard_winner_relative_gain", 0.05),
      option<&S::min_blend_weight>("min_blend_weight", 0.15), option<&S::max_blend_weight>("max_blend_weight", 0.85),
      option<&S::max_direct_horizon>("max_direct_horizon", 28),
      option<&S::max_candidate_count>("max_candidate_count", none),
      option<&S::recursive>("recursive", true)
          .check(Stage::early, check_recursive)
          .check(Stage::late, build_model),  // last, from every option
      embed<&S::booster>(booster_options()), embed<&S::target>(target_options()));
  return table;
}

void fit(AutoModelState& self, const ForecastFrameValue& frame) {
  without_gil([&] { self.model->fit(frame); });
}

ForecastResultValue predict(const AutoModelState& self, std::uint64_t horizon) {
  return without_gil([&] { return self.model->predict(horizon); });
}

std::string metadata_json(const AutoModelState& self) { return compact_json(self.model->metadata_json()); }

using S = AutoModelState;
const Class<S> auto_model_class = Class<S>("AutoForecastModel")
                                      .thread_bound("_native::NativeAutoForecastModel")
                                      .constructor(auto_model_options())
                                      .method<&fit>("fit", {arg("frame")})
                                      .method<&predict>("predict", {arg("horizon")})
                                      .method<&metadata_json>("metadata_json");

}  // namespace
}  // namespace auto_model_binding

const ClassDef& auto_forecast_model = auto_model_binding::auto_model_class;

}  // namespace vantrel::py::forecasting
