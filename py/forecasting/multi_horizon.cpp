// VantrelDirectForecaster and RectifiedRecursiveForecaster: the boosted forecasters that fit one
// ensemble per forecast step (directly, or as a rectifier of a recursive baseline). One template,
// instantiated for each.
#include <cstdint>
#include <optional>
#include <string>

#include <vantrel/forecasting/direct.hpp>
#include <vantrel/forecasting/rectified.hpp>

#include "forecasting/conversions.h"
#include "forecasting/data.h"
#include "forecasting/forecasting.h"
#include "forecasting/lag_arguments.h"
#include "forecasting/multi_horizon.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {

namespace engine = ::vantrel::forecasting;

template <class Model>
const engine::ForecastingModel& forecasting_model(const MultiHorizonState<Model>& state) {
  return *state.model;
}
template const engine::ForecastingModel& forecasting_model(const DirectForecasterState&);
template const engine::ForecastingModel& forecasting_model(const RectifiedForecasterState&);

namespace multi_horizon_binding {
namespace {

using core::TreeOptions;

template <class Model>
void build_forecaster(MultiHorizonState<Model>& s) {
  // The engine would train with a negative or zero learning rate and forecast nonsense: the settings
  // are refused as the lag forecaster refuses them.
  check_booster_settings(s.booster);
  core::TrainingConfig config = core::default_training_config();
  config.tree_options() = s.booster;
  s.model.emplace(s.recipe, std::move(config), s.backend);
}

template <class Model>
const Options<MultiHorizonState<Model>>& multi_horizon_options() {
  using S = MultiHorizonState<Model>;
  static const auto table = options<S>(
      option<&S::fit_horizon>("fit_horizon", 1)
          .require(Stage::ranges, [](std::uint64_t h) { return h != 0; }, "fit_horizon must be positive")
          .check(Stage::late, build_forecaster<Model>),
      option<&S::recipe, &engine::LagFeatureConfig::lags>("lags", none),
      option<&S::recipe, &engine::LagFeatureConfig::rolling_mean_windows>("rolling_windows", none),
      option<&S::booster, &TreeOptions::n_estimators>("n_estimators", none),
      option<&S::booster, &TreeOptions::learning_rate>("learning_rate", none),
      option<&S::booster, &TreeOptions::max_depth>("max_depth", none),
      option<&S::booster, &TreeOptions::min_samples_leaf>("min_samples_leaf", none),
      option<&S::backend>("backend", "cpu"));
  return table;
}

template <class Model>
void fit(MultiHorizonState<Model>& self, const ForecastFrameValue& frame) {
  without_gil([&] { self.model->fit_horizons(frame, self.fit_horizon); });
}

// The horizon becomes the one later fits train only when this fit succeeds.
template <class Model>
void refit_horizon(MultiHorizonState<Model>& self, const ForecastFrameValue& frame, std::uint64_t horizon) {
  without_gil([&] { self.model->fit_horizons(frame, horizon); });
  self.fit_horizon = horizon;
}

template <class Model>
ForecastResultValue predict(const MultiHorizonState<Model>& self, std::uint64_t horizon) {
  return without_gil([&] { return self.model->predict(horizon); });
}

template <class Model>
std::string metadata_json(const MultiHorizonState<Model>& self) {
  return compact_json(self.model->metadata_json());
}

template <class Model>
Class<MultiHorizonState<Model>> multi_horizon_class(const char* name) {
  using S = MultiHorizonState<Model>;
  return Class<S>(name)
      .constructor(multi_horizon_options<Model>())
      .template method<&fit<Model>>("fit", {arg("frame")})
      .template method<&refit_horizon<Model>>("refit_horizon", {arg("frame"), arg("horizon")})
      .template method<&predict<Model>>("predict", {arg("horizon")})
      .template method<&metadata_json<Model>>("metadata_json");
}

const Class<DirectForecasterState> direct_class =
    multi_horizon_class<engine::VantrelDirectForecaster>("VantrelDirectForecaster");
const Class<RectifiedForecasterState> rectified_class =
    multi_horizon_class<engine::RectifiedRecursiveForecaster>("RectifiedRecursiveForecaster");

}  // namespace
}  // namespace multi_horizon_binding

const ClassDef& vantrel_direct_forecaster = multi_horizon_binding::direct_class;
const ClassDef& rectified_recursive_forecaster = multi_horizon_binding::rectified_class;

}  // namespace vantrel::py::forecasting
