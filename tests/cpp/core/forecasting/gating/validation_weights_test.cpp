#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/gating/validation_weights.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::kNaN;
using testing::kInf;

ValidationScore pooled(std::string expert, double value, std::string metric = "rmse") {
  return ValidationScore{std::move(expert), std::nullopt, std::nullopt, std::move(metric), value};
}

GatingOptions blend_only(std::optional<std::pair<double, double>> bounds = std::nullopt) {
  GatingOptions options;
  options.top_k = 2;
  options.weight_bounds = bounds;
  return options;
}

GatingOptions auto_model_options() {
  GatingOptions options;
  options.top_k = 2;
  options.hard_winner_relative_gain = 0.05;
  options.weight_bounds = std::make_pair(0.15, 0.85);
  options.baseline = "vantrel_lag";
  options.baseline_displacement_gain = 0.03;
  return options;
}

void expect_weights(const ExpertWeights& actual, const ExpertWeights& expected, double tolerance = 1e-12) {
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [name, w] : expected) {
    ASSERT_TRUE(actual.contains(name)) << name;
    EXPECT_NEAR(actual.at(name), w, tolerance) << name;
  }
}

TEST(ValidationScoresTest, FiniteNonNegativeValuesOnly) {
  EXPECT_NO_THROW(validate_validation_scores(std::vector<ValidationScore>{pooled("a", -0.0), pooled("b", 3.0)}));
  for (const double bad : {kNaN, kInf, -1e-300}) {
    EXPECT_EQ(invalid_input_message([&] { validate_validation_scores(std::vector{pooled("a", 1.0), pooled("b", bad)}); }),
              "validation scores must be finite and non-negative");
  }
}

TEST(ValidationScoresTest, JsonFormWritesEveryKeySorted) {
  const ValidationScore score{"lag", std::string("s1"), std::nullopt, "wape", 0.5};
  EXPECT_EQ(json::to_string(validation_score_to_json(score)),
            R"({"expert":"lag","horizon":null,"metric":"wape","series_id":"s1","value":0.5})");
}

TEST(GatingPolicyTest, WeightBoundsAreChecked) {
  const std::string message = "gating weight bounds must satisfy 0 <= min <= max <= 1";
  const std::vector<std::pair<double, double>> bad = {{0, 0}, {-0.1, 0.5}, {0.6, 0.5}, {0.1, 1.1}, {kNaN, 0.5}, {0.1, kInf}};
  for (const auto& bounds : bad) {
    EXPECT_EQ(invalid_input_message([&] { build_gating_policy("rmse", {}, blend_only(bounds)); }), message);
  }
  EXPECT_NO_THROW(build_gating_policy("rmse", {}, blend_only(std::make_pair(0.0, 1.0))));
}

TEST(GatingWeightsTest, InverseErrorBlendWithAndWithoutBounds) {
  struct Case {
    double a, b;
    std::optional<std::pair<double, double>> bounds;
    double wa, wb;
  };
  const std::vector<Case> cases = {
      {1.0, 3.0, std::nullopt, 0.75, 0.25},
      {1.0, 3.0, std::make_pair(0.15, 0.85), 0.75, 0.25},
      {1.0, 99.0, std::nullopt, 0.99, 0.01},
      {1.0, 99.0, std::make_pair(0.15, 0.85), 0.85, 0.15},
      {0.0, 1.0, std::nullopt, 1e9 / (1e9 + 1.0), 1.0 / (1e9 + 1.0)},  // error floor 1e-9
  };
  for (const Case& c : cases) {
    const GatingPolicy policy = build_gating_policy("rmse", {pooled("a", c.a), pooled("b", c.b)}, blend_only(c.bounds));
    expect_weights(gating_weights(policy, std::nullopt, std::nullopt), {{"a", c.wa}, {"b", c.wb}});
  }
}

// The capped-simplex projection on three experts: bisection then the residual spread in name order.
TEST(GatingWeightsTest, ProjectsOntoTheCappedSimplex) {
  GatingOptions options;
  options.weight_bounds = std::make_pair(0.2, 0.5);
  const GatingPolicy policy =
      build_gating_policy("rmse", {pooled("a", 1.0), pooled("b", 10.0), pooled("c", 100.0)}, options);
  const ExpertWeights weights = gating_weights(policy, std::nullopt, std::nullopt);
  // Normalised raw weights 100/111, 10/111, 1/111: the first is capped at 0.5 and the other two are
  // shifted down by one common amount so that all three sum to one.
  const double shift = (0.5 + 11.0 / 111.0 - 1.0) / 2.0;
  expect_weights(weights, {{"a", 0.5}, {"b", 10.0 / 111.0 - shift}, {"c", 1.0 / 111.0 - shift}});
  double sum = 0.0;
  for (const auto& [name, w] : weights) sum += w;
  EXPECT_NEAR(sum, 1.0, 1e-12);

  // Brute force: the bounded weights summing to one that lie nearest to the unbounded ones.
  const double raw[3] = {100.0 / 111.0, 10.0 / 111.0, 1.0 / 111.0};
  double best_distance = kInf;
  double best[3] = {0, 0, 0};
  for (int i = 0; i <= 300; ++i) {
    for (int j = 0; j <= 3000; ++j) {
      const double a = 0.2 + 0.3 * i / 300.0;
      const double b = 0.2 + 0.3 * j / 3000.0;
      const double c = 1.0 - a - b;
      if (c < 0.2 - 1e-12 || c > 0.5 + 1e-12) continue;
      const double d = (a - raw[0]) * (a - raw[0]) + (b - raw[1]) * (b - raw[1]) + (c - raw[2]) * (c - raw[2]);
      if (d < best_distance) {
        best_distance = d;
        best[0] = a;
        best[1] = b;
        best[2] = c;
      }
    }
  }
  EXPECT_NEAR(weights.at("a"), best[0], 1e-3);
  EXPECT_NEAR(weights.at("b"), best[1], 1e-3);
  EXPECT_NEAR(weights.at("c"), best[2], 1e-3);
}

TEST(GatingWeightsTest, BoundsThatCannotHoldTheSelection) {
  // One expert under (0.15, 0.85): the maximum cannot reach a sum of one.
  GatingOptions options = blend_only(std::make_pair(0.15, 0.85));
  const GatingPolicy single = build_gating_policy("rmse", {pooled("a", 1.0)}, options);
  EXPECT_EQ(invalid_input_message([&] { gating_weights(single, std::nullopt, std::nullopt); }),
            "gating weight bounds cannot satisfy the number of selected experts");
  // Two experts with a minimum of 0.6 cannot both have it.
  const GatingPolicy two = build_gating_policy("rmse", {pooled("a", 1.0), pooled("b", 2.0)},
                                               blend_only(std::make_pair(0.6, 1.0)));
  EXPECT_EQ(invalid_input_message([&] { gating_weights(two, std::nullopt, std::nullopt); }),
            "gating weight bounds cannot satisfy the number of selected experts");
}

TEST(GatingWeightsTest, BaselineAndHardWinnerRules) {
  struct Case {
    std::vector<ValidationScore> scores;
    ExpertWeights expected;
  };
  const std::vector<Case> cases = {
      // The baseline is best.
      {{pooled("vantrel_lag", 1.0), pooled("x", 1.5)}, {{"vantrel_lag", 1.0}}},
      // A challenger 2% better does not displace the baseline (gain 0.03).
      {{pooled("vantrel_lag", 1.0), pooled("x", 0.98)}, {{"vantrel_lag", 1.0}}},
      // 4% better: the rules go on; its 4% lead over the runner-up is not a hard win (0.05): a blend.
      {{pooled("vantrel_lag", 1.0), pooled("x", 0.96)}, {{"vantrel_lag", 0.49}, {"x", 0.51}}},
      // A 10% lead is a hard win.
      {{pooled("vantrel_lag", 1.0), pooled("x", 0.90)}, {{"x", 1.0}}},
      // Hard win over a runner-up that is not the baseline.
      {{pooled("vantrel_lag", 1.0), pooled("x", 0.80), pooled("y", 0.9)}, {{"x", 1.0}}},
  };
  for (const Case& c : cases) {
    const GatingPolicy policy = build_gating_policy("rmse", c.scores, auto_model_options());
    expect_weights(gating_weights(policy, std::nullopt, std::nullopt), c.expected, 1e-2);
  }
  // The blend case exactly: raw 1 and 1/0.96.
  const GatingPolicy policy = build_gating_policy("rmse", cases[2].scores, auto_model_options());
  const ExpertWeights blend = gating_weights(policy, std::nullopt, std::nullopt);
  EXPECT_NEAR(blend.at("x"), (1.0 / 0.96) / (1.0 + 1.0 / 0.96), 1e-12);
}

TEST(GatingWeightsTest, ScopeFallsBackToPooledRows) {
  std::vector<ValidationScore> scores = {
      pooled("a", 1.0), pooled("b", 3.0),
      // horizon 1 reverses the order; series s1 has its own rows; another metric is ignored.
      ValidationScore{"a", std::nullopt, 1, "rmse", 3.0}, ValidationScore{"b", std::nullopt, 1, "rmse", 1.0},
      ValidationScore{"a", std::string("s1"), std::nullopt, "rmse", 1.0},
      ValidationScore{"b", std::string("s1"), std::nullopt, "rmse", 1.0}, pooled("a", 100.0, "wape"),
  };
  const GatingPolicy policy = build_gating_policy("rmse", scores, blend_only());
  expect_weights(gating_weights(policy, std::nullopt, 1), {{"a", 0.25}, {"b", 0.75}});
  expect_weights(gating_weights(policy, std::nullopt, 3), {{"a", 0.75}, {"b", 0.25}});  // no rows for 3
  expect_weights(gating_weights(policy, std::string_view("s1"), std::nullopt), {{"a", 0.5}, {"b", 0.5}});
  expect_weights(gating_weights(policy, std::string_view("s2"), std::nullopt), {{"a", 0.75}, {"b", 0.25}});
  // A series request falls back to (no series, the horizon) first.
  expect_weights(gating_weights(policy, std::string_view("s2"), 1), {{"a", 0.25}, {"b", 0.75}});

  const HorizonWeights horizons = gating_horizon_weights(policy, 2);
  ASSERT_EQ(horizons.size(), 2u);
  expect_weights(horizons.at(1), {{"a", 0.25}, {"b", 0.75}});
  expect_weights(horizons.at(2), {{"a", 0.75}, {"b", 0.25}});
}

TEST(GatingWeightsTest, SeriesWeightsNeedAPanelAndEnoughPoints) {
  const GatingPolicy policy = build_gating_policy("rmse", {pooled("a", 1.0), pooled("b", 3.0)}, blend_only());
  const ForecastFrame panel = testing::daily_panel({"s1", "s2"}, 6);
  const ForecastFrame single = testing::daily_panel({"__single__"}, 6);
  EXPECT_TRUE(gating_series_weights(policy, panel, 1, 3).empty());
  EXPECT_TRUE(gating_series_weights(policy, single, 4, 4).empty());
  const SeriesWeights weights = gating_series_weights(policy, panel, 2, 2);
  ASSERT_EQ(weights.size(), 2u);
  expect_weights(weights.at("s2"), {{"a", 0.75}, {"b", 0.25}});
  EXPECT_EQ(gating_series_weights(policy, panel, std::numeric_limits<std::uint64_t>::max(), 2).size(), 2u);
}

TEST(ValidationEnsembleTest, WeightsTheBestFour) {
  const auto zero = forecast_validation_ensemble_weights({{"a", 0.0}, {"b", 0.0}, {"c", 2.0}});
  EXPECT_EQ(zero, (std::map<std::string, double>{{"a", 0.5}, {"b", 0.5}}));
  const auto two = forecast_validation_ensemble_weights({{"a", 1.0}, {"b", 2.0}});
  EXPECT_NEAR(two.at("a"), 0.8, 1e-15);
  EXPECT_NEAR(two.at("b"), 0.2, 1e-15);
  const auto six = forecast_validation_ensemble_weights(
      {{"a", 6.0}, {"b", 5.0}, {"c", 4.0}, {"d", 3.0}, {"e", 2.0}, {"f", 1.0}});
  EXPECT_EQ(six.size(), 4u);
  EXPECT_FALSE(six.contains("a"));
  EXPECT_FALSE(six.contains("b"));

  EXPECT_EQ(invalid_input_message([] { forecast_validation_ensemble_weights({}); }),
            "validation ensemble requires at least one candidate score");
  EXPECT_EQ(invalid_input_message([] { forecast_validation_ensemble_weights({{" \t", 1.0}}); }),
            "validation ensemble candidate names must be non-empty");
  EXPECT_EQ(invalid_input_message([] { forecast_validation_ensemble_weights({{"a", 1.0}, {"b", -1.0}}); }),
            "validation ensemble score for 'b' must be finite and non-negative");
}

}  // namespace
}  // namespace vantrel::forecasting
