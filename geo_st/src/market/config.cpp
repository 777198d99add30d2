#include <cmath>
#include <utility>

#include "backend.hpp"
#include "config_check.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/market/forecaster.hpp"

namespace vantrel::geo_st {

namespace market {

namespace {
constexpr std::string_view kBackendPrefix = "invalid market accelerator backend: ";

// "Greater than 0" excludes negative zero, "not negative" admits it: plain comparisons do both.
bool positive(double v) { return std::isfinite(v) && v > 0.0; }
bool not_negative(double v) { return std::isfinite(v) && v >= 0.0; }
}  // namespace

void check_config_options(const MarketStructureConfig& c) {
  const bool numbers_ok = c.top_k >= 1 && c.top_k <= 8 && c.neural_hidden_dim >= 1 && c.head_epochs >= 1 &&
                          positive(c.head_learning_rate) && positive(c.huber_delta) && not_negative(c.graph_strength) &&
                          not_negative(c.local_strength) && c.graph_strength + c.local_strength <= 1.0 &&
                          std::isfinite(c.correlation_floor) && positive(c.shift_zscore);
  if (!numbers_ok) throw GeoStError::invalid_frame("invalid market structure configuration");
  bool levels_ok = !c.quantile_levels.empty();
  for (std::size_t i = 0; levels_ok && i < c.quantile_levels.size(); ++i) {
    const double level = c.quantile_levels[i];
    levels_ok = std::isfinite(level) && level > 0.0 && level < 1.0;
  }
  for (std::size_t i = 1; levels_ok && i < c.quantile_levels.size(); ++i) {
    levels_ok = c.quantile_levels[i - 1] < c.quantile_levels[i];
  }
  if (!levels_ok) throw GeoStError::invalid_frame("quantile levels must be strictly increasing values in (0, 1)");
}

accel::BackendSelection check_stored_config(const MarketStructureConfig& config) {
  accel::BackendSelection selection = resolve_stored_dense_backend(config.backend, kBackendPrefix);
  check_config_options(config);
  return selection;
}

}  // namespace market

void validate_market_structure_config(const MarketStructureConfig& config) {
  market::select_dense_backend(config.backend, market::kBackendPrefix);
  market::check_config_options(config);
}

MarketStructureForecaster new_market_structure_forecaster(MarketStructureConfig config) {
  validate_market_structure_config(config);
  config.backend = market::select_dense_backend(config.backend, market::kBackendPrefix).selected;
  MarketStructureForecaster model;
  model.config = std::move(config);
  return model;
}

}  // namespace vantrel::geo_st
