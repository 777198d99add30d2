#include "vantrel/neural/forecasting/neural_panel_config.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

constexpr const char* kQuantileRange = "quantiles must be finite values in (0, 1)";

bool finite_non_negative(double v) { return std::isfinite(v) && !(v < 0.0); }

}  // namespace

accel::BackendSelection neural_panel_backend(std::optional<std::string_view> name) {
  return accel::select_backend_for_operation(name, accel::AcceleratorOperation::Dense);
}

std::vector<double> normalize_quantile_levels(std::span<const double> levels) {
  // Twelve decimals in fixed notation: the texts all have one digit before the point, so their
  // order is the levels' order and equal texts are the duplicates.
  std::set<std::string> texts;
  const auto text_of = [](double level) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.12f", level);
    return std::string(buffer);
  };
  for (const double level : levels) {
    if (!std::isfinite(level) || !(level > 0.0) || !(level < 1.0)) throw_invalid_argument(kQuantileRange);
    texts.insert(text_of(level));
  }
  texts.insert(text_of(0.5));
  std::vector<double> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    const double level = std::strtod(text.c_str(), nullptr);
    // Checked once rounded: a level within 5e-13 of 0 or 1 would otherwise be stored as 0 or 1,
    // which every later validation refuses.
    if (!(level > 0.0) || !(level < 1.0)) throw_invalid_argument(kQuantileRange);
    out.push_back(level);
  }
  return out;
}

void validate_neural_panel_config(NeuralPanelConfig& config) {
  if (config.n_forecasts == 0) throw_invalid_argument("n_forecasts must be positive");
  if (!(config.changepoints_range > 0.0 && config.changepoints_range <= 1.0)) {
    throw_invalid_argument("changepoints_range must be in (0, 1]");
  }
  if (!finite_non_negative(config.local_l2)) throw_invalid_argument("local_l2 must be finite and non-negative");
  if (config.epochs == 0) throw_invalid_argument("epochs must be positive");
  if (!std::isfinite(config.learning_rate) || !(config.learning_rate > 0.0)) {
    throw_invalid_argument("learning_rate must be finite and positive");
  }
  if (!finite_non_negative(config.weight_decay)) throw_invalid_argument("weight_decay must be finite and non-negative");
  for (const auto* widths : {&config.ar_layers, &config.lagged_reg_layers}) {
    for (const std::uint64_t width : *widths) {
      if (width == 0) throw_invalid_argument("network layer sizes must be positive");
    }
  }
  for (const auto& [name, seasonality] : config.custom_seasonalities) {
    if (name.empty()) throw_invalid_argument("custom seasonality names must not be empty");
    const auto& [period, order] = seasonality;
    if (!std::isfinite(period) || !(period > 0.0) || order == 0) {
      throw_invalid_argument("custom seasonality '" + name + "' must have positive period and order");
    }
  }
  for (const auto& [name, condition] : config.custom_seasonality_conditions) {
    if (name.empty()) throw_invalid_argument("custom seasonality condition names must not be empty");
    if (condition && condition->empty()) {
      throw_invalid_argument("custom seasonality '" + name + "' condition name must not be empty");
    }
  }
  for (const auto& [name, lags] : config.lagged_regressors) {
    if (name.empty() || lags == 0) throw_invalid_argument("lagged regressors require non-empty names and positive lags");
  }
  config.quantiles = normalize_quantile_levels(config.quantiles);
}

}  // namespace vantrel::neural
