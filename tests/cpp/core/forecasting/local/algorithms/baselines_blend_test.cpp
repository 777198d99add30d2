#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/forecasting/local/algorithms/baselines.hpp"
#include "vantrel/forecasting/local/algorithms/blend.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;
using core::testing::kNaN;
using core::testing::kInf;

TEST(BaselinesTest, MeansPerStep) {
  const std::vector<double> seven = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(naive_mean(seven), 7.0);
  std::vector<double> seasonal;
  for (std::uint64_t h = 1; h <= 5; ++h) seasonal.push_back(seasonal_naive_mean(seven, 3, h));
  EXPECT_EQ(seasonal, (std::vector<double>{5, 6, 7, 5, 6}));
  const std::vector<double> four = {1, 2, 3, 4};
  EXPECT_EQ(seasonal_naive_mean(four, 4, 1), 1.0);
  EXPECT_EQ(seasonal_naive_mean(four, 4, 4), 4.0);
  EXPECT_EQ(window_average_mean(four, 3), 3.0);
  EXPECT_EQ(window_average_mean(four, 4), 2.5);
  const std::vector<double> six = {1, 2, 3, 4, 5, 6};
  std::vector<double> windows;
  for (std::uint64_t h = 1; h <= 4; ++h) windows.push_back(seasonal_window_average_mean(six, 2, 2, h));
  EXPECT_EQ(windows, (std::vector<double>{4, 5, 4, 5}));
  EXPECT_EQ(seasonal_window_average_mean(six, 3, 2, 1), 2.5);  // (4 + 1) / 2
}

TEST(WeightedBlendTest, BlendsAndRefusesNonFiniteValues) {
  EXPECT_TRUE(weighted_blend_step(std::vector<double>{}, std::vector<double>{}, 0.5, 0.5).empty());
  EXPECT_EQ(weighted_blend_step(std::vector<double>{1, 2}, std::vector<double>{3, 4}, 0.25, 0.75),
            (std::vector<double>{2.5, 3.5}));
  const std::string message = "weighted blend forecast values must be finite";
  struct Case {
    std::vector<double> primary, secondary;
    double w;
  };
  const std::vector<Case> cases = {
      {{1, 2}, {3, kNaN}, 1.0},
      {{1, kInf}, {3, 4}, 0.0},
      {{1, 2, -kInf}, {3, 4, 5}, 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { weighted_blend_step(c.primary, c.secondary, c.w, 1.0 - c.w); }), message);
  }
}

}  // namespace
}  // namespace vantrel::forecasting
