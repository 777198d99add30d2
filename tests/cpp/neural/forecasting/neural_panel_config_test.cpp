#include "vantrel/neural/forecasting/neural_panel_config.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/neural_panel_support.hpp"
#include "test_support.hpp"
#include "vantrel/neural/forecasting/lane_neural_panel.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;

TEST(NeuralPanelConfigTest, ChecksInOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::function<void(NeuralPanelConfig&)> change;
    std::string message;
  };
  // Each case breaks one check and, where it says so, a later one too: only the first is reported.
  const std::vector<Case> cases = {
      {[](auto& c) { c.n_forecasts = 0; c.epochs = 0; }, "n_forecasts must be positive"},
      {[](auto& c) { c.changepoints_range = 0.0; }, "changepoints_range must be in (0, 1]"},
      {[&](auto& c) { c.changepoints_range = nan; }, "changepoints_range must be in (0, 1]"},
      {[](auto& c) { c.changepoints_range = 1.5; }, "changepoints_range must be in (0, 1]"},
      {[&](auto& c) { c.local_l2 = inf; }, "local_l2 must be finite and non-negative"},
      {[](auto& c) { c.local_l2 = -1e-9; }, "local_l2 must be finite and non-negative"},
      {[](auto& c) { c.epochs = 0; c.learning_rate = 0.0; }, "epochs must be positive"},
      {[](auto& c) { c.learning_rate = 0.0; }, "learning_rate must be finite and positive"},
      {[&](auto& c) { c.weight_decay = nan; }, "weight_decay must be finite and non-negative"},
      {[](auto& c) { c.ar_layers = {16, 0}; }, "network layer sizes must be positive"},
      {[](auto& c) { c.lagged_reg_layers = {0}; }, "network layer sizes must be positive"},
      // The empty name sorts first, so it is met before the bad period of "a".
      {[](auto& c) { c.custom_seasonalities = {{"a", {0.0, 1}}, {"", {24.0, 1}}}; },
       "custom seasonality names must not be empty"},
      {[&](auto& c) { c.custom_seasonalities = {{"a", {inf, 1}}}; }, "custom seasonality 'a' must have positive period and order"},
      {[](auto& c) { c.custom_seasonalities = {{"b", {24.0, 0}}}; }, "custom seasonality 'b' must have positive period and order"},
      {[](auto& c) { c.custom_seasonality_conditions = {{"", std::nullopt}}; },
       "custom seasonality condition names must not be empty"},
      {[](auto& c) { c.custom_seasonality_conditions = {{"weekly", std::string()}}; },
       "custom seasonality 'weekly' condition name must not be empty"},
      {[](auto& c) { c.lagged_regressors = {{"price", 0}}; }, "lagged regressors require non-empty names and positive lags"},
      {[](auto& c) { c.lagged_regressors = {{"", 2}}; }, "lagged regressors require non-empty names and positive lags"},
      {[](auto& c) { c.quantiles = {0.5, 1.0}; }, "quantiles must be finite values in (0, 1)"},
  };
  for (const Case& c : cases) {
    NeuralPanelConfig config = testing::cpu_panel_config();
    c.change(config);
    const std::vector<double> before = config.quantiles;
    EXPECT_EQ(error_of([&] { validate_neural_panel_config(config); }), "invalid argument: " + c.message);
    EXPECT_EQ(config.quantiles, before);  // a failed validation changes nothing
  }
  // Accepted as they are: -0.0 penalties, a range of exactly 1, no lags, a condition without a name,
  // more lags than n_lags (the fit refuses those).
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.local_l2 = -0.0;
  config.weight_decay = -0.0;
  config.changepoints_range = 1.0;
  config.custom_seasonality_conditions = {{"weekly", std::nullopt}};
  config.lagged_regressors = {{"price", 30}};
  EXPECT_NO_THROW(validate_neural_panel_config(config));
}

TEST(NeuralPanelConfigTest, QuantileLevelsAreNormalised) {
  struct Case {
    std::vector<double> levels;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {{}, {0.5}},
      {{0.9, 0.1, 0.1}, {0.1, 0.5, 0.9}},
      {{0.5}, {0.5}},
      {{0.1, 0.1000000000001}, {0.1, 0.5}},  // equal to 12 decimals
      {{0.123456789012345}, {0.123456789012, 0.5}},
      {{0.25, 0.75, 0.5}, {0.25, 0.5, 0.75}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_quantile_levels(c.levels), c.expected);
    EXPECT_EQ(normalize_quantile_levels(c.expected), c.expected);
  }
  // The range is checked on the rounded levels too, so nothing that rounds to 0 or 1 is stored.
  for (const double bad : {0.0, -0.0, 1.0, -0.2, 0.9999999999999, 4e-13, std::nan(""),
                           std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(error_of([&] { normalize_quantile_levels(std::vector<double>{0.3, bad}); }),
              "invalid argument: quantiles must be finite values in (0, 1)")
        << bad;
  }
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.quantiles = {0.9, 0.1};
  validate_neural_panel_config(config);
  EXPECT_EQ(config.quantiles, (std::vector<double>{0.1, 0.5, 0.9}));
}

TEST(NeuralPanelConfigTest, LaneConstructorChecksTheEmbeddingFirst) {
  LaneNeuralPanelConfig lane{testing::cpu_panel_config(), 0};
  lane.panel.n_forecasts = 0;
  EXPECT_EQ(error_of([&] { LaneNeuralPanelForecaster{lane}; }), "invalid argument: embedding_dim must be positive");
  lane.embedding_dim = 2;
  EXPECT_EQ(error_of([&] { LaneNeuralPanelForecaster{lane}; }), "invalid argument: n_forecasts must be positive");
  lane.panel.n_forecasts = 1;
  lane.panel.quantiles = {0.9};
  const LaneNeuralPanelForecaster built(lane);
  EXPECT_EQ(built.config().panel.quantiles, (std::vector<double>{0.5, 0.9}));
  EXPECT_EQ(built.inner().config().quantiles, (std::vector<double>{0.5, 0.9}));
  EXPECT_FALSE(built.is_fitted());
}

}  // namespace
}  // namespace vantrel::neural
