// What the two neural panel classes share: their 29 keywords, the configuration built from them and
// the covariates a frame gives for future steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <vantrel/forecasting/schema.hpp>
#include <vantrel/neural/forecasting/lane_neural_panel.hpp>
#include <vantrel/neural/forecasting/neural_panel.hpp>
#include <vantrel/neural/forecasting/neural_panel_config.hpp>

#include "forecasting/conversions.h"
#include "frame/frame.h"

namespace vantrel::py::neural {

namespace engine = ::vantrel::neural;

// (name, period, Fourier order, condition)
using CustomSeasonality = std::tuple<std::string, double, std::uint64_t, std::optional<std::string>>;

// The keywords as converted, in the order of the constructors' signature.
struct NeuralPanelArguments {
  std::uint64_t n_lags;
  std::uint64_t n_forecasts;
  std::optional<std::vector<double>> quantiles;
  std::string trend;
  std::uint64_t n_changepoints;
  double changepoints_range;
  std::uint64_t daily_fourier_order;
  std::uint64_t weekly_fourier_order;
  std::uint64_t yearly_fourier_order;
  std::optional<std::vector<CustomSeasonality>> custom_seasonalities;
  std::string seasonality_mode;
  std::optional<forecasting::TextKeyed<std::vector<std::int32_t>>> events;
  std::string event_mode;
  std::optional<forecasting::TextKeyed<std::string>> future_regressors;
  std::optional<forecasting::TextKeyed<std::uint64_t>> lagged_regressors;
  std::optional<std::vector<std::uint64_t>> ar_layers;
  std::optional<std::vector<std::uint64_t>> lagged_reg_layers;
  std::string trend_mode;
  std::string seasonality_global_local;
  std::string event_global_local;
  std::string regressor_global_local;
  double local_l2;
  std::uint64_t seed;
  std::string loss;
  std::uint64_t epochs;
  double learning_rate;
  double weight_decay;
  Flag newer_sample_weight;
  std::optional<std::string> backend;
};

// The keywords with their defaults, in the order of NeuralPanelArguments.
std::vector<Arg> neural_panel_args();

// The option texts parsed (future regressors in name order, then trend, the component modes, the
// sharing modes and the loss), then the backend selected for the dense layers; the engine's
// constructor validates the rest.
engine::NeuralPanelConfig build_neural_panel_config(NeuralPanelArguments arguments);

// The constructors, one parameter per keyword (the lane class adds embedding_dim): the parameter
// types are those of NeuralPanelArguments, which the aggregate initialisation checks.
template <class... P>
struct NeuralPanelConstructors {
  static engine::NeuralPanelForecaster panel(P... p) {
    return engine::NeuralPanelForecaster(build_neural_panel_config(NeuralPanelArguments{std::move(p)...}));
  }
  static engine::LaneNeuralPanelForecaster lane(P... p, std::uint64_t embedding_dim) {
    return engine::LaneNeuralPanelForecaster(
        engine::LaneNeuralPanelConfig{build_neural_panel_config(NeuralPanelArguments{std::move(p)...}), embedding_dim});
  }
};

using NeuralPanelConstructor = NeuralPanelConstructors<
    std::uint64_t, std::uint64_t, std::optional<std::vector<double>>, std::string, std::uint64_t, double,
    std::uint64_t, std::uint64_t, std::uint64_t, std::optional<std::vector<CustomSeasonality>>, std::string,
    std::optional<forecasting::TextKeyed<std::vector<std::int32_t>>>, std::string,
    std::optional<forecasting::TextKeyed<std::string>>, std::optional<forecasting::TextKeyed<std::uint64_t>>,
    std::optional<std::vector<std::uint64_t>>, std::optional<std::vector<std::uint64_t>>, std::string, std::string,
    std::string, std::string, double, std::uint64_t, std::string, std::uint64_t, double, double, Flag,
    std::optional<std::string>>;

// Per (series id, timestamp) the covariates of the frame's row, a later row replacing an earlier
// one; built with the interpreter lock held.
engine::KnownFutureCovariates build_known_future_covariates(const ::vantrel::forecasting::ForecastFrame& frame);

}  // namespace vantrel::py::neural
