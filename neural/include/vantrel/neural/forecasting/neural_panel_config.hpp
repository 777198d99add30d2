#pragma once

// The configuration of the neural panel forecasters: window sizes, quantile levels, the trend,
// seasonal, event and regressor terms and how each is shared across series, the two small networks
// and their training, and the compute backend of the dense layers.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::neural {

enum class NeuralPanelTrend { Off, PiecewiseLinear };
// An additive term adds to the trend, a multiplicative one scales it.
enum class NeuralPanelComponentMode { Additive, Multiplicative };
// Global: the weight shared by all series; Local: the series' own; Glocal: their sum.
enum class NeuralPanelSharing { Global, Local, Glocal };
enum class NeuralPanelLoss { SmoothL1, Mse, Mae, Pinball };

// The selection of the panel networks' dense layers for a backend name (absent: "auto"). Throws
// accel::AcceleratorError with the resolution's message.
accel::BackendSelection neural_panel_backend(std::optional<std::string_view> name);

struct NeuralPanelConfig {
  std::uint64_t n_lags = 8;       // targets at the start of each window; ar_net's input width
  std::uint64_t n_forecasts = 1;  // steps after them; the networks' outputs per quantile level
  std::vector<double> quantiles = {0.5};
  NeuralPanelTrend trend = NeuralPanelTrend::PiecewiseLinear;
  std::uint64_t n_changepoints = 10;
  double changepoints_range = 0.8;
  std::uint64_t daily_fourier_order = 0;
  std::uint64_t weekly_fourier_order = 0;
  std::uint64_t yearly_fourier_order = 0;
  // name -> (period in hours, number of harmonics)
  std::map<std::string, std::pair<double, std::uint64_t>> custom_seasonalities;
  // seasonality name -> the covariate whose value multiplies its terms
  std::map<std::string, std::optional<std::string>> custom_seasonality_conditions;
  NeuralPanelComponentMode seasonality_mode = NeuralPanelComponentMode::Additive;
  std::map<std::string, std::vector<std::int32_t>> events;  // event -> offsets, one feature each
  NeuralPanelComponentMode event_mode = NeuralPanelComponentMode::Additive;
  std::map<std::string, NeuralPanelComponentMode> future_regressors;
  std::map<std::string, std::uint64_t> lagged_regressors;  // covariate -> number of lags
  std::vector<std::uint64_t> ar_layers;
  std::vector<std::uint64_t> lagged_reg_layers;
  NeuralPanelSharing trend_mode = NeuralPanelSharing::Global;
  NeuralPanelSharing seasonality_global_local = NeuralPanelSharing::Global;
  NeuralPanelSharing event_global_local = NeuralPanelSharing::Global;
  NeuralPanelSharing regressor_global_local = NeuralPanelSharing::Global;
  double local_l2 = 0.0;
  std::uint64_t seed = 0;
  NeuralPanelLoss loss = NeuralPanelLoss::SmoothL1;
  std::uint64_t epochs = 80;
  double learning_rate = 0.01;
  double weight_decay = 0.0;
  bool newer_sample_weight = false;  // cosine recency weights, the newest sample of a series weighing 1
  accel::BackendSelection backend = neural_panel_backend(std::nullopt);

  friend bool operator==(const NeuralPanelConfig&, const NeuralPanelConfig&) = default;
};

struct LaneNeuralPanelConfig {
  NeuralPanelConfig panel;
  std::uint64_t embedding_dim = 8;  // width of the hashed lane embeddings

  friend bool operator==(const LaneNeuralPanelConfig&, const LaneNeuralPanelConfig&) = default;
};

// The first failing check as NeuralError (invalid argument), in this order: "n_forecasts must be
// positive", "changepoints_range must be in (0, 1]", "local_l2 must be finite and non-negative",
// "epochs must be positive", "learning_rate must be finite and positive", "weight_decay must be
// finite and non-negative", "network layer sizes must be positive", per custom seasonality in name
// order "custom seasonality names must not be empty" / "custom seasonality '{}' must have positive
// period and order", per condition "custom seasonality condition names must not be empty" /
// "custom seasonality '{}' condition name must not be empty", "lagged regressors require non-empty
// names and positive lags", "quantiles must be finite values in (0, 1)". On success, and only then,
// `quantiles` becomes normalize_quantile_levels of it. Last, the options that ask for more memory
// than this process could hold whatever the data are refused as an allocation would be
// (accel::CapacityExceeded, naming the option and its value): the seasonal orders, n_changepoints
// and the hidden widths of the two networks with the layers next to them.
void validate_neural_panel_config(NeuralPanelConfig& config);

// The distinct levels rounded to 12 decimals, ascending, 0.5 always present. A level outside (0, 1)
// once rounded (so 0.9999999999999 too) fails with "quantiles must be finite values in (0, 1)".
std::vector<double> normalize_quantile_levels(std::span<const double> levels);

}  // namespace vantrel::neural
