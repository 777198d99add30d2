#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/forecasters/forecaster_test_support.hpp"
#include "vantrel/forecasting/local/forecasters/ets_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/theta_forecasters.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::means_of;
using testing::series_frame;
using testing::ts;
using testing::kNaN;

TEST(ThetaForecastersTest, WorkedExampleAndMessages) {
  ThetaForecaster theta(std::nullopt, 2.0, 0.5);
  EXPECT_EQ(invalid_input_message([&] { theta.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([&] { theta.predict(2); }), "forecaster must be fitted before predict");
  theta.fit(series_frame({{"a", {1, 2, 3, 4, 5}}}));
  const ForecastResult result = theta.predict(2);
  EXPECT_EQ(result.predictions()[0].timestamp, ts("2024-01-06"));
  EXPECT_EQ(result.predictions()[1].timestamp, ts("2024-01-07"));
  EXPECT_EQ(result.predictions()[0].model, "theta");
  EXPECT_EQ(means_of(result, "a"), (std::vector<double>{5.03125, 5.53125}));
  EXPECT_EQ(invalid_input_message([&] { theta.fit(series_frame({{"a", {1}}})); }),
            "series a requires at least two rows for theta forecasting");
  EXPECT_EQ(means_of(theta.predict(1), "a"), (std::vector<double>{5.03125}));  // the failed refit kept the fit
  EXPECT_EQ(invalid_input_message([] { ThetaForecaster(std::nullopt, 0.0, 2.0); }),
            "theta must be a positive finite value with a finite reciprocal");
  EXPECT_EQ(json::to_string(theta.metadata_json()),
            R"({"alpha":0.5,"model":"theta","season_length":null,"seasonality":null,"theta":2.0})");
}

TEST(ThetaForecastersTest, OptimizedThetaSelectsAndLabels) {
  OptimizedThetaForecaster optimized(OptimizedThetaForecaster::default_theta_grid(),
                                     OptimizedThetaForecaster::default_alpha_grid(), std::nullopt);
  EXPECT_EQ(invalid_input_message([&] { optimized.predict(0); }), "forecaster must be fitted before predict");
  EXPECT_EQ(json::to_string(optimized.metadata_json()),
            R"({"model":"optimized_theta","season_length":null,"seasonality":null,"selected_alpha":null,)"
            R"("selected_theta":null,"validation_scores":[],"validation_window":null})");
  optimized.fit(series_frame({{"a", std::vector<double>(10, 5.0)}, {"b", std::vector<double>(12, 5.0)}}));
  EXPECT_EQ(optimized.selected_theta(), 1.0);
  EXPECT_EQ(optimized.selected_alpha(), 0.1);
  EXPECT_EQ(optimized.validation_window(), 2u);
  const ForecastResult result = optimized.predict(3);
  for (const ForecastPrediction& p : result.predictions()) {
    EXPECT_EQ(p.model, "optimized_theta");
    EXPECT_EQ(p.mean, 5.0);
  }
  EXPECT_EQ(invalid_input_message([&] { optimized.fit(series_frame({{"a", {1, 2, kNaN}}})); }),
            "optimized_theta requires observed finite targets; drop missing target rows or use a model that supports "
            "allow_missing_targets");
  EXPECT_EQ(optimized.selected_theta(), 1.0);
  EXPECT_EQ(invalid_input_message([&] { optimized.fit(series_frame({{"a", {1}}})); }),
            "optimized_theta requires more than 2 rows per series for a real holdout; minimum history is 1");
  struct Case {
    std::vector<double> thetas, alphas;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, {kNaN}, "theta_grid must not be empty"},
      {{0.0}, {}, "alpha_grid must not be empty"},
      {{1.0, -2.0}, {0.0}, "theta must be a positive finite value with a finite reciprocal"},
      {{1.0}, {0.5, 1.5}, "alpha must be finite and in (0, 1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { OptimizedThetaForecaster(c.thetas, c.alphas, std::nullopt); }), c.message);
  }
}

TEST(EtsForecastersTest, FitPredictListsAndMetadata) {
  ETSForecaster ets(0.5, 0.1, std::nullopt, std::nullopt);
  EXPECT_EQ(json::to_string(ets.metadata_json()),
            R"({"alpha":0.5,"beta":0.1,"damping_phi":1.0,"gamma":null,"model":"ets","season_length":null})");
  EXPECT_EQ(invalid_input_message([&] { ets.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(ets.residuals("a"), nullptr);
  ets.fit(series_frame({{"a", {10, 12}}, {"b", {1, 3, 1, 3}}}));
  EXPECT_EQ(means_of(ets.predict(3), "a"), (std::vector<double>{14, 16, 18}));
  ASSERT_NE(ets.trend_values("a"), nullptr);
  EXPECT_EQ(*ets.trend_values("a"), (std::vector<double>{2, 2}));
  EXPECT_EQ(ets.residuals("c"), nullptr);
  EXPECT_EQ(ets.residuals(std::string_view("a\0", 2)), nullptr);

  ETSForecaster seasonal(0.5, 0.1, 0.2, 2);
  seasonal.fit(series_frame({{"b", {1, 3, 1, 3}}}));
  EXPECT_EQ(means_of(seasonal.predict(3), "b"), (std::vector<double>{1, 3, 1}));
  EXPECT_EQ(invalid_input_message([&] { seasonal.fit(series_frame({{"b", {1, 3, 1}}})); }),
            "series b requires at least two full seasonal cycles for ETS seasonality");

  struct Case {
    double alpha;
    std::optional<double> gamma;
    std::optional<std::uint64_t> season;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0.5, 0.2, std::nullopt, "ETS gamma requires season_length"},
      {0.5, std::nullopt, 12, "ETS season_length requires gamma"},
      {1.5, 0.2, std::nullopt, "alpha must be finite and in (0, 1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { ETSForecaster(c.alpha, 0.1, c.gamma, c.season); }), c.message);
  }
}

TEST(EtsForecastersTest, AutoEts) {
  EXPECT_EQ(AutoEtsForecaster::with_defaults(std::nullopt).grids().alpha.size() * 5 * 5, 150u);
  const AutoEtsForecaster seasonal_defaults = AutoEtsForecaster::with_defaults(7);
  EXPECT_EQ(seasonal_defaults.grids().gamma.size(), 6u);
  EXPECT_EQ(invalid_input_message([] { AutoEtsForecaster::with_defaults(1); }), "ETS season_length must be greater than 1");
  struct Case {
    AutoEtsGrids grids;
    std::optional<std::uint64_t> season;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{}, {}, {}, {}}, std::nullopt, "auto_ets alpha_grid must not be empty"},
      {{{0.5}, {}, {}, {}}, std::nullopt, "auto_ets beta_grid must not be empty"},
      {{{0.5}, {0.1}, {}, {}}, std::nullopt, "auto_ets gamma_grid must not be empty"},
      {{{0.5}, {0.1}, {std::nullopt}, {}}, std::nullopt, "auto_ets damping_phi_grid must not be empty"},
      {{{0.0}, {2.0}, {std::nullopt}, {1.0}}, std::nullopt, "alpha must be finite and in (0, 1]"},
      {{{0.5}, {2.0}, {std::nullopt}, {0.0}}, std::nullopt, "beta must be finite and in [0, 1]"},
      {{{0.5}, {0.1}, {0.2}, {0.0}}, std::nullopt, "ETS gamma requires season_length"},
      {{{0.5}, {0.1}, {std::nullopt}, {0.0}}, std::nullopt, "damping_phi must be finite and in (0, 1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message([&] { AutoEtsForecaster(c.season, c.grids); }), c.message);

  AutoEtsForecaster automatic = AutoEtsForecaster::with_defaults(std::nullopt);
  EXPECT_EQ(invalid_input_message([&] { automatic.predict(0); }), "forecaster must be fitted before predict");
  automatic.fit(series_frame({{"a", std::vector<double>(12, 5.0)}, {"b", {5, 5}}}));
  EXPECT_EQ(automatic.validation_window(), 0u);
  EXPECT_EQ(automatic.selected_params(), (AutoEtsCandidate{std::nullopt, 0.1, 0.0, 0.8}));
  EXPECT_EQ(automatic.validation_scores().size(), 150u);
  const ForecastResult forecast = automatic.predict(2);
  for (const ForecastPrediction& p : forecast.predictions()) {
    EXPECT_EQ(p.model, "auto_ets");
    EXPECT_EQ(p.mean, 5.0);
  }
  const json::Value metadata = automatic.metadata_json();
  EXPECT_EQ(json::to_string(*metadata.find("selected_params")),
            R"({"alpha":0.1,"beta":0.0,"damping_phi":0.8,"gamma":null})");
  EXPECT_EQ(json::to_string(metadata.find("validation_scores")->as_array()[0]),
            R"({"alpha":0.1,"beta":0.0,"damping_phi":0.8,"gamma":null,"mse":0.0})");
  EXPECT_EQ(metadata.find("validation_window")->as_unsigned(), 0u);
}

}  // namespace
}  // namespace vantrel::forecasting
