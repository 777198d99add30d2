#include "vantrel/neural/forecasting/neural_panel_config.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "numeric.hpp"
#include "size_checks.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/forecasting/neural_panel_features.hpp"

namespace vantrel::neural {

namespace {

constexpr const char* kQuantileRange = "quantiles must be finite values in (0, 1)";

bool finite_non_negative(double v) { return std::isfinite(v) && !(v < 0.0); }

// A seasonal term of `order` harmonics makes a sine and a cosine feature each: the description,
// its name in the feature schema and at least one row's value.
void check_fourier_order(const std::string& option, std::uint64_t order) {
  accel::require_capacity(detail::named(option, order), {order, 2},
                          sizeof(FutureFeatureSpec) + sizeof(std::string) + sizeof(double));
}

// A network's layers `in` x `out`, from the input through the hidden widths to the outputs, each
// held with its two moment estimates while it trains. Only layers next to a hidden width are
// looked at: the input and output widths alone are bounded by the rows a fit needs.
void check_network(const std::string& input_name, std::uint64_t input, const std::string& hidden_name,
                   std::span<const std::uint64_t> hidden, const std::string& output_name, std::uint64_t output) {
  std::string in_name = detail::named(input_name, input);
  std::uint64_t in = input;
  for (std::size_t l = 0; l <= hidden.size() && !hidden.empty(); ++l) {
    const bool last = l == hidden.size();
    const std::uint64_t out = last ? output : hidden[l];
    const std::string out_name = last ? output_name : detail::named(hidden_name + "[" + std::to_string(l) + "]", out);
    accel::require_capacity(in_name + " x " + out_name, {out, detail::saturating_add(in, 3), 3}, sizeof(double));
    in = out;
    in_name = out_name;
  }
}

void check_sizes(const NeuralPanelConfig& config, std::size_t quantile_count) {
  check_fourier_order("daily_fourier_order", config.daily_fourier_order);
  check_fourier_order("weekly_fourier_order", config.weekly_fourier_order);
  check_fourier_order("yearly_fourier_order", config.yearly_fourier_order);
  for (const auto& [name, seasonality] : config.custom_seasonalities) {
    check_fourier_order("custom seasonality '" + name + "' order", seasonality.second);
  }
  // The trend's normal equations: a square of the changepoints and the level and slope.
  const std::uint64_t trend_columns = detail::saturating_add(config.n_changepoints, 2);
  accel::require_capacity(detail::named("n_changepoints", config.n_changepoints), {trend_columns, trend_columns},
                          sizeof(double));
  const std::uint64_t outputs = detail::saturating_mul(config.n_forecasts, quantile_count);
  const std::string output_name =
      detail::named("n_forecasts", config.n_forecasts) + " x " + std::to_string(quantile_count) + " quantiles";
  if (config.n_lags > 0) check_network("n_lags", config.n_lags, "ar_layers", config.ar_layers, output_name, outputs);
  std::uint64_t lags = 0;
  for (const auto& entry : config.lagged_regressors) lags = detail::saturating_add(lags, entry.second);
  if (lags > 0) {
    check_network("lagged regressor lags", lags, "lagged_reg_layers", config.lagged_reg_layers, output_name, outputs);
  }
}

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
  std::vector<double> quantiles = normalize_quantile_levels(config.quantiles);
  check_sizes(config, quantiles.size());
  config.quantiles = std::move(quantiles);
}

}  // namespace vantrel::neural
