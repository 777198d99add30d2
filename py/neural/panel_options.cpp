#include "neural/panel_options.h"

#include <array>
#include <cstddef>
#include <map>
#include <string_view>
#include <utility>

#include <vantrel/forecasting/global.hpp>

#include "neural/conversions.h"

namespace vantrel::py::neural {
namespace {

// Texts are matched exactly: no trimming, no change of case.
template <class E, std::size_t N>
E parse_text(const std::string& text, const std::array<std::pair<std::string_view, E>, N>& spellings,
             const char* refusal) {
  for (const auto& [spelling, value] : spellings) {
    if (text == spelling) return value;
  }
  throw value_error_from_string(refusal + text);
}

engine::NeuralPanelTrend parse_trend(const std::string& text) {
  using T = engine::NeuralPanelTrend;
  static constexpr std::array<std::pair<std::string_view, T>, 4> spellings{
      {{"off", T::Off}, {"none", T::Off}, {"linear", T::PiecewiseLinear}, {"piecewise_linear", T::PiecewiseLinear}}};
  return parse_text(text, spellings, "unknown NeuralPanel trend mode ");
}

engine::NeuralPanelComponentMode parse_component_mode(const std::string& text) {
  using M = engine::NeuralPanelComponentMode;
  static constexpr std::array<std::pair<std::string_view, M>, 2> spellings{
      {{"additive", M::Additive}, {"multiplicative", M::Multiplicative}}};
  return parse_text(text, spellings, "unknown NeuralPanel component mode ");
}

engine::NeuralPanelSharing parse_sharing(const std::string& text) {
  using S = engine::NeuralPanelSharing;
  static constexpr std::array<std::pair<std::string_view, S>, 3> spellings{
      {{"global", S::Global}, {"local", S::Local}, {"glocal", S::Glocal}}};
  return parse_text(text, spellings, "unknown NeuralPanel global/local mode ");
}

engine::NeuralPanelLoss parse_loss(const std::string& text) {
  using L = engine::NeuralPanelLoss;
  static constexpr std::array<std::pair<std::string_view, L>, 8> spellings{
      {{"smooth_l1", L::SmoothL1}, {"huber", L::SmoothL1}, {"mse", L::Mse}, {"l2", L::Mse}, {"mae", L::Mae},
       {"l1", L::Mae}, {"pinball", L::Pinball}, {"quantile", L::Pinball}}};
  return parse_text(text, spellings, "unknown NeuralPanel loss ");
}

template <class V>
std::map<std::string, V> entries_of(std::optional<forecasting::TextKeyed<V>> map) {
  if (!map) return {};
  return std::move(map->entries);
}

}  // namespace

std::vector<Arg> neural_panel_args() {
  return {arg("n_lags") = 8,
          arg("n_forecasts") = 1,
          arg("quantiles") = none,
          arg("trend") = "piecewise_linear",
          arg("n_changepoints") = 10,
          arg("changepoints_range") = 0.8,
          arg("daily_fourier_order") = 0,
          arg("weekly_fourier_order") = 0,
          arg("yearly_fourier_order") = 0,
          arg("custom_seasonalities") = none,
          arg("seasonality_mode") = "additive",
          arg("events") = none,
          arg("event_mode") = "additive",
          arg("future_regressors") = none,
          arg("lagged_regressors") = none,
          arg("ar_layers") = none,
          arg("lagged_reg_layers") = none,
          arg("trend_mode") = "global",
          arg("seasonality_global_local") = "global",
          arg("event_global_local") = "global",
          arg("regressor_global_local") = "global",
          arg("local_l2") = 0.0,
          arg("seed") = 0,
          arg("loss") = "smooth_l1",
          arg("epochs") = 80,
          arg("learning_rate") = 0.01,
          arg("weight_decay") = 0.0,
          arg("newer_sample_weight") = Flag{false},
          arg("backend") = none};
}

engine::NeuralPanelConfig build_neural_panel_config(NeuralPanelArguments a) {
  std::map<std::string, engine::NeuralPanelComponentMode> future_regressors;
  for (const auto& [name, mode] : entries_of(std::move(a.future_regressors))) {
    future_regressors.emplace(name, parse_component_mode(mode));
  }
  // A name given twice keeps its last tuple in both maps.
  std::map<std::string, std::pair<double, std::uint64_t>> seasonalities;
  std::map<std::string, std::optional<std::string>> conditions;
  if (a.custom_seasonalities) {
    for (const auto& [name, period, order, condition] : *a.custom_seasonalities) conditions[name] = condition;
    for (const auto& [name, period, order, condition] : *a.custom_seasonalities) seasonalities[name] = {period, order};
  }
  std::vector<double> quantiles = a.quantiles ? std::move(*a.quantiles) : std::vector<double>{0.5};
  const engine::NeuralPanelTrend trend = parse_trend(a.trend);
  const engine::NeuralPanelComponentMode seasonality_mode = parse_component_mode(a.seasonality_mode);
  const engine::NeuralPanelComponentMode event_mode = parse_component_mode(a.event_mode);
  const engine::NeuralPanelSharing trend_mode = parse_sharing(a.trend_mode);
  const engine::NeuralPanelSharing seasonality_sharing = parse_sharing(a.seasonality_global_local);
  const engine::NeuralPanelSharing event_sharing = parse_sharing(a.event_global_local);
  const engine::NeuralPanelSharing regressor_sharing = parse_sharing(a.regressor_global_local);
  const engine::NeuralPanelLoss loss = parse_loss(a.loss);
  accel::BackendSelection backend = select_for(a.backend, accel::AcceleratorOperation::Dense);
  return engine::NeuralPanelConfig{
      .n_lags = a.n_lags,
      .n_forecasts = a.n_forecasts,
      .quantiles = std::move(quantiles),
      .trend = trend,
      .n_changepoints = a.n_changepoints,
      .changepoints_range = a.changepoints_range,
      .daily_fourier_order = a.daily_fourier_order,
      .weekly_fourier_order = a.weekly_fourier_order,
      .yearly_fourier_order = a.yearly_fourier_order,
      .custom_seasonalities = std::move(seasonalities),
      .custom_seasonality_conditions = std::move(conditions),
      .seasonality_mode = seasonality_mode,
      .events = entries_of(std::move(a.events)),
      .event_mode = event_mode,
      .future_regressors = std::move(future_regressors),
      .lagged_regressors = entries_of(std::move(a.lagged_regressors)),
      .ar_layers = a.ar_layers ? std::move(*a.ar_layers) : std::vector<std::uint64_t>{},
      .lagged_reg_layers = a.lagged_reg_layers ? std::move(*a.lagged_reg_layers) : std::vector<std::uint64_t>{},
      .trend_mode = trend_mode,
      .seasonality_global_local = seasonality_sharing,
      .event_global_local = event_sharing,
      .regressor_global_local = regressor_sharing,
      .local_l2 = a.local_l2,
      .seed = a.seed,
      .loss = loss,
      .epochs = a.epochs,
      .learning_rate = a.learning_rate,
      .weight_decay = a.weight_decay,
      .newer_sample_weight = a.newer_sample_weight.value,
      .backend = std::move(backend),
  };
}

engine::KnownFutureCovariates build_known_future_covariates(const ::vantrel::forecasting::ForecastFrame& frame) {
  return ::vantrel::forecasting::known_future_covariates_from_frame(frame);
}

}  // namespace vantrel::py::neural
