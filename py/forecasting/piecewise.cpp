// PiecewiseLinearSeasonalForecaster: per series a trend with changepoints, Fourier seasonalities,
// events and extra regressors, with intervals, posterior samples, quantiles and component tables.
// Call-time arguments never change the stored forecaster: each call works on a copy whose
// configuration the arguments replace field by field (the fitted state is shared, not copied).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/forecasting/timestamp.hpp>

#include "forecasting/conversions.h"
#include "forecasting/data.h"
#include "forecasting/piecewise.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {

namespace engine = ::vantrel::forecasting;
using Forecaster = engine::PiecewiseLinearSeasonalForecaster;

const engine::ForecastingModel& forecasting_model(const PiecewiseState& state) { return *state.model; }

namespace piecewise_binding {
namespace {

using S = PiecewiseState;
using A = PiecewiseArguments;

void build_forecaster(S& s) {
  engine::PiecewiseLinearSeasonalConfig config = piecewise_config_from_arguments(s.arguments);
  s.model.emplace(std::move(config));  // runs the configuration validator
  s.arguments = PiecewiseArguments{};
}

const Options<S>& piecewise_options() {
  static const auto table = options<S>(
      option<&S::arguments, &A::growth>("growth", "linear"),
      option<&S::arguments, &A::component_mode>("component_mode", "additive"),
      option<&S::arguments, &A::changepoints>("changepoints", std::uint64_t{25}),
      option<&S::arguments, &A::changepoint_range>("changepoint_range", 1.0),
      option<&S::arguments, &A::changepoint_timestamps>("changepoint_timestamps", none),
      option<&S::arguments, &A::yearly_fourier_order>("yearly_fourier_order", std::uint64_t{0}),
      option<&S::arguments, &A::weekly_fourier_order>("weekly_fourier_order", std::uint64_t{3}),
      option<&S::arguments, &A::daily_fourier_order>("daily_fourier_order", std::uint64_t{0}),
      option<&S::arguments, &A::auto_yearly_seasonality>("auto_yearly_seasonality", true),
      option<&S::arguments, &A::auto_weekly_seasonality>("auto_weekly_seasonality", true),
      option<&S::arguments, &A::auto_daily_seasonality>("auto_daily_seasonality", true),
      option<&S::arguments, &A::custom_seasonalities>("custom_seasonalities", none),
      option<&S::arguments, &A::changepoint_l2_regularization>("changepoint_l2_regularization", 0.05),
      option<&S::arguments, &A::changepoint_l1_regularization>("changepoint_l1_regularization", 0.0),
      option<&S::arguments, &A::seasonality_l2_regularization>("seasonality_l2_regularization", 0.01),
      option<&S::arguments, &A::yearly_l2_regularization>("yearly_l2_regularization", none),
      option<&S::arguments, &A::weekly_l2_regularization>("weekly_l2_regularization", none),
      option<&S::arguments, &A::daily_l2_regularization>("daily_l2_regularization", none),
      option<&S::arguments, &A::event_l2_regularization>("event_l2_regularization", 0.01),
      option<&S::arguments, &A::regressor_l2_regularization>("regressor_l2_regularization", 0.01),
      option<&S::arguments, &A::event_l2_regularization_by_name>("event_l2_regularization_by_name", none),
      option<&S::arguments, &A::regressor_l2_regularization_by_name>("regressor_l2_regularization_by_name", none),
      option<&S::arguments, &A::events>("events", none),
      option<&S::arguments, &A::event_mode>("event_mode", none),
      option<&S::arguments, &A::extra_regressors>("extra_regressors", none),
      option<&S::arguments, &A::regressor_modes>("regressor_modes", none),
      option<&S::arguments, &A::extra_regressor_monotonic_constraints>("extra_regressor_monotonic_constraints", none),
      option<&S::arguments, &A::regressor_standardization>("regressor_standardization", "auto"),
      option<&S::arguments, &A::future_regressors>("future_regressors", none),
      option<&S::arguments, &A::future_regressors_by_series>("future_regressors_by_series", none),
      option<&S::arguments, &A::trend_adjustments>("trend_adjustments", none),
      option<&S::arguments, &A::trend_adjustments_by_series>("trend_adjustments_by_series", none),
      option<&S::arguments, &A::residual_shock_window>("residual_shock_window", std::uint64_t{0}),
      option<&S::arguments, &A::residual_shock_scale>("residual_shock_scale", 0.0),
      option<&S::arguments, &A::residual_shock_decay>("residual_shock_decay", 1.0),
      option<&S::arguments, &A::prediction_interval_levels>("prediction_interval_levels", none),
      option<&S::arguments, &A::quantile_levels>("quantile_levels", none),
      option<&S::arguments, &A::uncertainty_samples>("uncertainty_samples", std::uint64_t{0}),
      option<&S::arguments, &A::trend_uncertainty_policy>("trend_uncertainty_policy", "laplace"),
      option<&S::arguments, &A::trend_uncertainty_scale>("trend_uncertainty_scale", 1.0),
      option<&S::arguments, &A::coefficient_uncertainty_scale>("coefficient_uncertainty_scale", 1.0),
      option<&S::arguments, &A::uncertainty_seed>("uncertainty_seed", std::uint64_t{14172296343723622691ULL}),
      option<&S::arguments, &A::cap>("cap", none),
      option<&S::arguments, &A::floor>("floor", 0.0),
      option<&S::arguments, &A::cap_regressor>("cap_regressor", none),
      option<&S::arguments, &A::floor_regressor>("floor_regressor", none),
      option<&S::arguments, &A::fit_loss>("fit_loss", "squared"),
      option<&S::arguments, &A::huber_delta>("huber_delta", 1.345),
      option<&S::arguments, &A::irls_iterations>("irls_iterations", std::uint64_t{5})
          .check(Stage::late, build_forecaster));
  return table;
}

// The call-time arguments that replace configuration fields of one call's copy.
struct Overrides {
  std::optional<FutureRegressors> future_regressors;
  std::optional<FutureRegressorsBySeries> future_regressors_by_series;
  std::optional<std::vector<double>> interval_levels;
  std::optional<std::vector<double>> quantile_levels;
  std::optional<std::uint64_t> uncertainty_samples;
  std::optional<TrendAdjustments> trend_adjustments;
  std::optional<TrendAdjustmentsBySeries> trend_adjustments_by_series;
};

// The stored forecaster with the given fields replaced, validated as a new configuration is.
Forecaster with_overrides(const Forecaster& stored, Overrides o) {
  engine::PiecewiseLinearSeasonalConfig config = stored.config();
  if (o.future_regressors) config.future_regressors = std::move(o.future_regressors->entries);
  if (o.future_regressors_by_series) {
    config.future_regressors_by_series = future_regressors_by_series_map(std::move(*o.future_regressors_by_series));
  }
  if (o.interval_levels) config.interval_levels = std::move(*o.interval_levels);
  if (o.quantile_levels) config.quantile_levels = std::move(*o.quantile_levels);
  if (o.uncertainty_samples) config.uncertainty_samples = *o.uncertainty_samples;
  if (o.trend_adjustments) config.trend_adjustments = std::move(o.trend_adjustments->entries);
  if (o.trend_adjustments_by_series) {
    config.trend_adjustments_by_series = trend_adjustments_by_series_map(std::move(*o.trend_adjustments_by_series));
  }
  return stored.with_config(std::move(config));
}

void fit(S& self, const ForecastFrameValue& frame) {
  without_gil([&] { self.model->fit(frame); });
}

ForecastResultValue predict(const S& self, std::uint64_t horizon, std::optional<FutureRegressors> future_regressors,
                            std::optional<FutureRegressorsBySeries> future_regressors_by_series,
                            std::optional<std::vector<double>> prediction_interval_levels,
                            std::optional<std::uint64_t> uncertainty_samples,
                            std::optional<TrendAdjustments> trend_adjustments,
                            std::optional<TrendAdjustmentsBySeries> trend_adjustments_by_series,
                            std::optional<std::vector<std::string>> future_timestamps,
                            std::optional<TextKeyed<std::vector<std::string>>> future_timestamps_by_series) {
  if (prediction_interval_levels) check_prediction_interval_levels(*prediction_interval_levels);
  const Forecaster copy =
      with_overrides(*self.model, Overrides{std::move(future_regressors), std::move(future_regressors_by_series),
                                            std::move(prediction_interval_levels), std::nullopt, uncertainty_samples,
                                            std::move(trend_adjustments), std::move(trend_adjustments_by_series)});
  if (future_timestamps && future_timestamps_by_series) {
    throw value_error_from_literal("pass either future_timestamps or future_timestamps_by_series, not both");
  }
  if (!future_timestamps && !future_timestamps_by_series) {
    return without_gil([&] { return copy.predict(horizon); });
  }
  engine::PiecewiseTimestampsBySeries timestamps;
  if (future_timestamps) {
    // One list for every fitted series.
    std::vector<engine::ForecastTimestamp> parsed;
    parsed.reserve(future_timestamps->size());
    for (const std::string& text : *future_timestamps) parsed.push_back(engine::parse_forecast_timestamp(text));
    check_future_timestamps_length(parsed.size(), horizon);
    for (std::string& series_id : copy.fitted_series_ids()) timestamps.emplace(std::move(series_id), parsed);
  } else {
    timestamps = future_timestamps_to_map(*future_timestamps_by_series, horizon);
  }
  return without_gil([&] { return copy.predict_at_timestamps(timestamps); });
}

std::string samples_json(const S& self, std::uint64_t horizon, std::optional<FutureRegressors> future_regressors,
                         std::optional<FutureRegressorsBySeries> future_regressors_by_series,
                         std::optional<std::uint64_t> uncertainty_samples,
                         std::optional<TrendAdjustments> trend_adjustments,
                         std::optional<TrendAdjustmentsBySeries> trend_adjustments_by_series) {
  const Forecaster copy = with_overrides(
      *self.model, Overrides{std::move(future_regressors), std::move(future_regressors_by_series), std::nullopt,
                             std::nullopt, uncertainty_samples, std::move(trend_adjustments),
                             std::move(trend_adjustments_by_series)});
  return without_gil([&] { return copy.samples_json(horizon); });
}

std::string quantiles_json(const S& self, std::uint64_t horizon, std::optional<std::vector<double>> quantile_levels,
                           std::optional<FutureRegressors> future_regressors,
                           std::optional<FutureRegressorsBySeries> future_regressors_by_series,
                           std::optional<std::uint64_t> uncertainty_samples,
                           std::optional<TrendAdjustments> trend_adjustments,
                           std::optional<TrendAdjustmentsBySeries> trend_adjustments_by_series) {
  if (quantile_levels) check_prediction_interval_levels(*quantile_levels);
  const Forecaster copy = with_overrides(
      *self.model, Overrides{std::move(future_regressors), std::move(future_regressors_by_series), std::nullopt,
                             quantile_levels, uncertainty_samples, std::move(trend_adjustments),
                             std::move(trend_adjustments_by_series)});
  return without_gil([&] { return copy.quantiles_json(horizon, std::move(quantile_levels)); });
}

std::string components_json(const S& self, std::uint64_t horizon, std::optional<FutureRegressors> future_regressors,
                            std::optional<FutureRegressorsBySeries> future_regressors_by_series,
                            std::optional<TrendAdjustments> trend_adjustments,
                            std::optional<TrendAdjustmentsBySeries> trend_adjustments_by_series) {
  const Forecaster copy = with_overrides(
      *self.model, Overrides{std::move(future_regressors), std::move(future_regressors_by_series), std::nullopt,
                             std::nullopt, std::nullopt, std::move(trend_adjustments),
                             std::move(trend_adjustments_by_series)});
  return without_gil([&] { return copy.components_json(horizon); });
}

std::string history_components_json(const S& self) {
  return without_gil([&] { return self.model->history_components_json(); });
}

std::string metadata_json(const S& self) { return compact_json(self.model->metadata_json()); }

std::string to_json(const S& self) {
  return without_gil([&] { return self.model->to_json(); });
}

S from_json(std::string value) {
  S state;
  state.model.emplace(without_gil([&] { return Forecaster::from_json(value); }));
  return state;
}

std::vector<Arg> regressor_overrides() { return {arg("future_regressors") = none, arg("future_regressors_by_series") = none}; }
std::vector<Arg> trend_overrides() { return {arg("trend_adjustments") = none, arg("trend_adjustments_by_series") = none}; }

template <class... Lists>
std::vector<Arg> params(Lists... lists) {
  std::vector<Arg> all;
  (all.insert(all.end(), lists.begin(), lists.end()), ...);
  return all;
}

const Class<S> piecewise_class =
    Class<S>("PiecewiseLinearSeasonalForecaster")
        .constructor(piecewise_options())
        .method<&fit>("fit", {arg("frame")})
        .method<&predict>("predict",
                          params(std::vector<Arg>{arg("horizon")}, regressor_overrides(),
                                 std::vector<Arg>{arg("prediction_interval_levels") = none,
                                                  arg("uncertainty_samples") = none},
                                 trend_overrides(),
                                 std::vector<Arg>{arg("future_timestamps") = none,
                                                  arg("future_timestamps_by_series") = none}))
        .method<&metadata_json>("metadata_json")
        .method<&to_json>("to_json")
        .method<&components_json>("components_json",
                                  params(std::vector<Arg>{arg("horizon")}, regressor_overrides(), trend_overrides()))
        .method<&history_components_json>("history_components_json")
        .method<&samples_json>("samples_json",
                               params(std::vector<Arg>{arg("horizon")}, regressor_overrides(),
                                      std::vector<Arg>{arg("uncertainty_samples") = none}, trend_overrides()))
        .method<&quantiles_json>("quantiles_json",
                                 params(std::vector<Arg>{arg("horizon"), arg("quantile_levels") = none},
                                        regressor_overrides(), std::vector<Arg>{arg("uncertainty_samples") = none},
                                        trend_overrides()))
        .class_method<&from_json>("from_json", {arg("value")});

}  // namespace
}  // namespace piecewise_binding

const ClassDef& piecewise_linear_seasonal_forecaster = piecewise_binding::piecewise_class;

}  // namespace vantrel::py::forecasting
