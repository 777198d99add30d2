#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/core/loss/regression_loss.hpp"

namespace vantrel::core {
namespace {

using testing::invalid_input_message;
using testing::kNaN;
using testing::kInf;
using Weights = std::optional<std::vector<double>>;

std::optional<std::span<const double>> view(const Weights& w) {
  if (!w) return std::nullopt;
  return std::span<const double>(*w);
}

TEST(LossTest, InitialPredictionPerLoss) {
  struct Case {
    const char* name;
    LossConfig loss;
    std::vector<double> targets;
    Weights weights;
    double expected;
  };
  const std::vector<Case> cases = {
      {"l2 mean", LossConfig::l2(), {1, 3}, std::nullopt, 2.0},
      {"l1 lower median", LossConfig::l1(), {1, 3}, std::nullopt, 1.0},
      {"quantile 0.75", LossConfig::quantile(0.75), {1, 3}, std::nullopt, 3.0},
      {"huber mean", LossConfig::huber(1.0), {1, 3}, std::nullopt, 2.0},
      {"log_l2 mean of log targets", LossConfig::log_l2(), {0, 1}, std::nullopt, 0.5},
      {"l2 weighted", LossConfig::l2(), {1, 3}, Weights{{3, 1}}, 1.5},
      {"l2 all zero weights", LossConfig::l2(), {1, 3}, Weights{{0, 0}}, 0.0},
      {"l2 negative zero weight", LossConfig::l2(), {1, 3}, Weights{{1, -0.0}}, 1.0},
      {"huber empty weights", LossConfig::huber(1.0), {1, 3}, Weights{std::vector<double>{}}, 0.0},
      {"huber short weights", LossConfig::huber(1.0), {1, 3, 5}, Weights{{1, 1}}, 2.0},
      {"l1 weighted median", LossConfig::l1(), {1, 2, 3}, Weights{{1, 0, 5}}, 3.0},
      {"quantile weighted", LossConfig::quantile(0.5), {1, 2, 3}, Weights{{1, 1, 1}}, 2.0},
      {"no targets", LossConfig::l2(), {}, std::nullopt, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(initial_prediction(c.loss, c.targets, view(c.weights)), c.expected) << c.name;
  }
}

TEST(LossTest, InitialPredictionMessages) {
  struct Case {
    LossConfig loss;
    std::vector<double> targets;
    Weights weights;
    std::string message;
  };
  const std::vector<Case> cases = {
      {LossConfig::l2(), {1, kNaN}, Weights{{-1, 1}}, "objective targets must be finite"},
      {LossConfig::huber(1.0), {kInf}, std::nullopt, "objective targets must be finite"},
      {LossConfig::quantile(0.5), {1, -kInf}, std::nullopt, "objective targets must be finite"},
      {LossConfig::l2(), {1, 3}, Weights{{1}}, "objective weight length 1 does not match 2 targets"},
      {LossConfig::l2(), {1, 3}, Weights{{1, -1}}, "objective weights must be finite and non-negative"},
      {LossConfig::log_l2(), {1, 3}, Weights{{1, kNaN}}, "objective weights must be finite and non-negative"},
      {LossConfig::quantile(0.5), {1, 3}, Weights{{1, -1}}, "objective weights must be finite and non-negative"},
      {LossConfig::quantile(0.0), {1}, std::nullopt, "quantile alpha must be finite and in (0, 1)"},
      {LossConfig::quantile(1.0), {1}, std::nullopt, "quantile alpha must be finite and in (0, 1)"},
      {LossConfig::quantile(-0.5), {1}, std::nullopt, "quantile alpha must be finite and in (0, 1)"},
      {LossConfig::quantile(kNaN), {1}, std::nullopt, "quantile alpha must be finite and in (0, 1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { initial_prediction(c.loss, c.targets, view(c.weights)); }), c.message);
  }
}

TEST(LossTest, Residuals) {
  const std::vector<double> y{5, 2, 2.5, 1};
  const std::vector<double> p{2, 5, 2, 1};
  std::vector<double> out(4);
  compute_residuals(LossConfig::huber(1.0), y, p, out);
  EXPECT_EQ(out, (std::vector<double>{1, -1, 0.5, 0}));
  compute_residuals(LossConfig::l2(), y, p, out);
  EXPECT_EQ(out, (std::vector<double>{3, -3, 0.5, 0}));
  compute_residuals(LossConfig::l1(), y, p, out);
  EXPECT_EQ(out, (std::vector<double>{3, -3, 0.5, 0}));
  compute_residuals(LossConfig::quantile(0.9), y, p, out);
  EXPECT_DOUBLE_EQ(out[0], 0.9);
  EXPECT_DOUBLE_EQ(out[3], 0.9 - 1.0);  // equality gives alpha - 1
  // Only up to the shortest of the three.
  std::vector<double> shorter(2, 7.0);
  std::vector<double> three{0, 0, 7};
  compute_residuals(LossConfig::l2(), y, shorter, three);
  EXPECT_EQ(three, (std::vector<double>{-2, -5, 7}));
  // Large inputs run in parallel chunks and still match row by row.
  std::vector<double> big_y(100000), big_p(100000), big_out(100000);
  for (std::size_t i = 0; i < big_y.size(); ++i) {
    big_y[i] = static_cast<double>(i % 7);
    big_p[i] = 3.0;
  }
  compute_residuals(LossConfig::quantile(0.3), big_y, big_p, big_out);
  for (std::size_t i = 0; i < big_y.size(); ++i) ASSERT_EQ(big_out[i], big_y[i] > 3.0 ? 0.3 : 0.3 - 1.0);
}

TEST(LossTest, LogL2Targets) {
  const std::vector<double> ok{0.0, std::exp(1.0) - 1.0};
  EXPECT_TRUE(check_log_l2_targets(ok, 1.0));
  const auto logs = transform_log_l2_targets(ok, 1.0);
  EXPECT_EQ(logs[0], 0.0);
  EXPECT_DOUBLE_EQ(logs[1], 1.0);
  EXPECT_FALSE(check_log_l2_targets(std::vector<double>{0.0, -1.0}, 1.0));
  EXPECT_FALSE(check_log_l2_targets(std::vector<double>{kNaN}, 1.0));
}

TEST(LossTest, WeightedQuantile) {
  struct Case {
    std::vector<double> values;
    std::vector<double> weights;
    double level;
    double expected;
  };
  const std::vector<Case> cases = {
      {{3, 1, 2}, {1, 1, 1}, 0.5, 2},
      {{3, 1, 2}, {1, 0, 1}, 0.5, 2},
      {{3, 1, 2}, {0, 0, 0}, 0.5, 0},
      {{3, kNaN, 2, kInf}, {1, 5, 1, 5}, 0.5, 2},
      {{3, 1, 2}, {1, kInf, 1}, 0.0, 2},
      {{1, 2}, {1, 1}, 0.5, 1},
      {{3, 1, 2}, {1, 1, 1}, -3, 1},
      {{3, 1, 2}, {1, 1, 1}, 7, 3},
      {{}, {}, 0.5, 0},
      {{5, 6}, {1}, 0.9, 5},  // pairs over the shorter list
  };
  for (const auto& c : cases) EXPECT_EQ(weighted_quantile(c.values, c.weights, c.level), c.expected);
  // -0 sorts before +0.
  EXPECT_TRUE(std::signbit(weighted_quantile(std::vector<double>{0.0, -0.0}, std::vector<double>{1, 1}, 0.0)));
  // Equal weights whose running sums round (0.1) pick the value a sorted running sum picks.
  for (std::size_t n = 1; n <= 40; ++n) {
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<double>((i * 7919) % 5) - 2.0;
    const std::vector<double> weights(n, 0.1);
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (const double level : {0.1, 0.3, 0.5, 0.7, 0.9, 1.0}) {
      double total = 0.0;
      for (std::size_t i = 0; i < n; ++i) total += 0.1;
      double running = 0.0, expected = sorted.back();
      for (const double v : sorted) {
        running += 0.1;
        if (running >= level * total) {
          expected = v;
          break;
        }
      }
      EXPECT_EQ(weighted_quantile(values, weights, level), expected) << n << " values at " << level;
    }
  }
  const std::vector<double> targets{1, 3};
  EXPECT_EQ(weighted_median(targets, std::nullopt), 1.0);
  const std::vector<std::size_t> rows{2, 0};
  EXPECT_EQ(weighted_quantile_rows(std::vector<double>{3, 100, 1}, std::vector<double>{1, 1, 1}, rows, 1.0), 3.0);
}

TEST(LossTest, NodeLosses) {
  const std::vector<double> residuals{0, 10, 4};
  const std::vector<double> weights{1, 1, 1};
  const std::vector<std::size_t> rows{0, 1};
  EXPECT_DOUBLE_EQ(pinball_node_loss(residuals, weights, rows, 0.9), 1.0);
  EXPECT_DOUBLE_EQ(absolute_node_loss(residuals, weights, rows), 10.0);
  const std::vector<std::size_t> all{0, 1, 2};
  EXPECT_DOUBLE_EQ(absolute_node_loss(residuals, weights, all), 4.0 + 6.0);
  EXPECT_EQ(absolute_node_loss(residuals, weights, {}), 0.0);
  EXPECT_EQ(pinball_node_loss(residuals, weights, {}, 0.5), 0.0);
  const std::vector<std::size_t> out_of_range{7};
  EXPECT_THROW(absolute_node_loss(residuals, weights, out_of_range), std::logic_error);
}

TEST(LossTest, HuberIrlsWeights) {
  EXPECT_EQ(huber_irls_weights(std::vector<double>{0, 0, 0, 4}, 1.0), (std::vector<double>{1, 1, 1, 0.5}));
  const auto w = huber_irls_weights(std::vector<double>{kNaN, 1, -1, 10}, 1.0);
  EXPECT_EQ(w[0], 1.0);
  EXPECT_EQ(w[1], 1.0);
  EXPECT_DOUBLE_EQ(w[3], 1.4826 / 10.0);
  EXPECT_TRUE(huber_irls_weights({}, 1.0).empty());
}

TEST(LossTest, FitChecksOfTheLoss) {
  struct Case {
    LossConfig loss;
    bool constant;
    std::string message;
  };
  const std::vector<Case> cases = {
      {LossConfig::l2(), false, "<no error>"},
      {LossConfig::l1(), false, "l1 loss currently requires constant leaves"},
      {LossConfig::huber(0.0), true, "huber delta must be positive and finite"},
      {LossConfig::huber(kInf), false, "huber delta must be positive and finite"},
      {LossConfig::huber(1.0), false, "huber loss currently requires constant leaves"},
      {LossConfig::log_l2(2.0), true, "log_l2 currently supports offset=1.0"},
      {LossConfig::log_l2(1.0 + 1e-13), false, "log_l2 loss currently requires constant leaves"},
      {LossConfig::quantile(1.5), true, "quantile alpha must be finite and in (0, 1)"},
      {LossConfig::quantile(0.5), false, "quantile loss currently requires constant leaves"},
      {LossConfig::quantile(0.5), true, "<no error>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { validate_loss_for_fit(c.loss, c.constant); }), c.message);
  }
}

}  // namespace
}  // namespace vantrel::core
