#include "vantrel/neural/forecasting/neural_panel_steps.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/neural_panel_support.hpp"

namespace vantrel::neural {
namespace {

TEST(PanelStepsTest, RecencyWeightsFavourTheNewest) {
  EXPECT_EQ(newer_sample_weight(0, 1), 1.0);
  EXPECT_EQ(newer_sample_weight(0, 3), 0.0);
  EXPECT_NEAR(newer_sample_weight(1, 3), 0.5, 1e-15);
  EXPECT_EQ(newer_sample_weight(2, 3), 1.0);
  for (std::size_t i = 1; i < 10; ++i) EXPECT_GT(newer_sample_weight(i, 10), newer_sample_weight(i - 1, 10));
}

TEST(PanelStepsTest, SeedOffsetsAndOutputOrder) {
  const std::map<std::string, std::uint64_t> names{{"b", 1}, {"a", 3}};
  const auto offsets = series_seed_offsets(names, 0);
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_EQ(offsets[0], (std::pair<std::string, double>{"a", 0.01 * std::sin(0.019)}));
  EXPECT_EQ(offsets[1], (std::pair<std::string, double>{"b", 0.01 * std::sin(0.038)}));
  EXPECT_TRUE(series_seed_offsets({}, 3).empty());
  EXPECT_EQ(build_quantile_output_order(std::vector<double>{0.1, 0.5, 0.9}), (std::vector<double>{0.5, 0.1, 0.9}));
  EXPECT_EQ(build_quantile_output_order(std::vector<double>{0.9}), (std::vector<double>{0.5, 0.9}));
  const std::map<std::string, std::vector<double>> series{{"b", {3.0}}, {"a", {1.0, 5.0}}};
  const auto z = standardized_series_values(series, StandardScaler{1.0, 2.0});
  EXPECT_EQ(z[0], (std::pair<std::string, std::vector<double>>{"a", {0.0, 2.0}}));
  EXPECT_EQ(z[1], (std::pair<std::string, std::vector<double>>{"b", {1.0}}));
}

TEST(PanelStepsTest, ResidualOffsets) {
  struct Case {
    std::vector<double> residuals;
    std::vector<double> levels;
    std::vector<double> offsets;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, {0.5, 0.25, 0.75}, {0.0, -0.75, 0.75}},
      {{-2, -1, 0, 1, 2}, {0.5, 0.1, 0.9}, {0.0, -1.6, 1.6}},
      {{0.5, 1.0, 1.5}, {0.5, 0.1}, {0.0, -0.4}},
      {{7.0}, {0.5, 0.1, 0.9}, {0.0, 0.0, 0.0}},  // one residual: no spread
  };
  for (const Case& c : cases) {
    const double median = interpolated_quantile(c.residuals, 0.5);
    const std::vector<double> offsets = quantile_residual_offsets(c.levels, c.residuals, median);
    ASSERT_EQ(offsets.size(), c.offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_NEAR(offsets[i], c.offsets[i], 1e-12);
  }
  // One-sided: a lower level whose quantile sits above the median gets 0, never a positive offset.
  const std::vector<double> skewed = {1.0, 1.0, 1.0, 5.0};
  EXPECT_EQ(quantile_residual_offsets(std::vector<double>{0.1, 0.9}, skewed, 2.0),
            (std::vector<double>{-1.0, interpolated_quantile(skewed, 0.9) - 2.0}));
  EXPECT_EQ(quantile_residual_offsets(std::vector<double>{0.4}, std::vector<double>{1.0, 2.0, 3.0}, 0.0),
            std::vector<double>{0.0});
}

TEST(PanelStepsTest, QuantileValues) {
  const std::vector<double> fitted = {0.5, 0.1, 0.9};
  const std::vector<double> offsets = {0.0, -0.5, 0.25};
  struct Case {
    std::vector<double> levels;
    double median;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {{0.1, 0.5, 0.9}, 10.0, {10.0 - 0.5 * 2.0, 10.0, 10.0 + 0.25 * 2.0}},
      {{0.25}, 20.0, {20.0 * 0.25 * -0.1 + 20.0}},        // no fitted level: 19.5
      {{0.25}, 0.3, {1.0 * 0.25 * -0.1 + 0.3}},           // the spread uses at least 1
      {{0.75}, -4.0, {(0.75 - 0.5) * 4.0 * 0.1 + -4.0}},
      {{0.1 + 1e-13}, 10.0, {10.0 - 0.5 * 2.0}},          // within 1e-12 of a fitted level
      {{0.1 + 1e-9}, 10.0, {10.0 * (0.5 - (0.1 + 1e-9)) * -0.1 + 10.0}},
  };
  for (const Case& c : cases) EXPECT_EQ(quantile_values(c.levels, c.median, fitted, offsets, 2.0), c.expected);
  std::vector<double> crossing = {12.0, 10.0, 11.0};
  repair_quantile_order(crossing);
  EXPECT_EQ(crossing, (std::vector<double>{12.0, 12.0, 12.0}));
  EXPECT_EQ(median_position(std::vector<double>{0.1, 0.5, 0.9}), 1u);
  EXPECT_EQ(median_position(std::vector<double>{0.1, 0.9}), 0u);
}

TEST(PanelStepsTest, LaggedRegressorInputs) {
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.lagged_regressors = {{"a", 2}, {"b", 3}, {"c", 1}};
  const std::map<std::string, std::vector<double>> histories{{"a", {1, 2, 3}}, {"b", {4}}};
  // b's short history shifts what follows; c has none.
  EXPECT_EQ(lagged_regressor_input_row(config, histories), (std::vector<double>{2, 3, 4}));
}

}  // namespace
}  // namespace vantrel::neural
