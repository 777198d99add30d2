#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/forecasting/intermittent/methods.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;
using core::testing::kNaN;
using core::testing::kInf;

IntermittentParameters intermittent_params(double alpha, double beta = 0.2, std::uint64_t bucket = 7) {
  return IntermittentParameters{alpha, beta, bucket};
}

// Croston's recursion written out independently: sizes and intervals smoothed at every demand,
// the first interval being the first demand's 1-based position.
double reference_croston(const std::vector<double>& y, double a) {
  double z = 0, p = 0;
  bool started = false;
  int since = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    ++since;
    if (y[i] <= 0) continue;
    if (!started) {
      z = y[i];
      p = static_cast<double>(i + 1);
      started = true;
    } else {
      z += a * (y[i] - z);
      p += a * (since - p);
    }
    since = 0;
  }
  return z / p;
}

TEST(IntermittentMethodsTest, WorkedExamples) {
  struct Case {
    const char* name;
    IntermittentMethod method;
    std::vector<double> values;
    IntermittentParameters parameters;
    double expected;
  };
  const std::vector<Case> cases = {
      {"croston", IntermittentMethod::Croston, {0, 0, 3, 0, 5}, intermittent_params(0.5), 1.6},
      {"sba", IntermittentMethod::Sba, {0, 0, 3, 0, 5}, intermittent_params(0.5), 1.2},
      {"tsb", IntermittentMethod::Tsb, {0, 0, 3, 0, 5}, intermittent_params(0.5, 0.5), 2.5},
      {"adida drops the oldest partial bucket", IntermittentMethod::Adida, {1, 0, 2, 0, 0, 3, 0}, intermittent_params(0.5, 0.2, 2),
       5.0 / 6.0},
      {"croston constant", IntermittentMethod::Croston, {2, 2, 2}, intermittent_params(0.37), 2.0},
      {"croston first interval counts leading zeros", IntermittentMethod::Croston, {0, 0, 0, 4}, intermittent_params(0.2), 1.0},
      {"tsb leading zeros", IntermittentMethod::Tsb, {0, 0, 0, 4}, intermittent_params(0.2, 0.2), 0.8},
      {"alpha 1 accepted", IntermittentMethod::Croston, {0, 2, 0, 0, 6}, intermittent_params(1.0), 2.0},
  };
  for (const auto& c : cases) {
    const auto forecast = intermittent_method_forecast(c.method, c.values, 3, c.parameters);
    ASSERT_EQ(forecast.size(), 3u) << c.name;
    for (double v : forecast) EXPECT_NEAR(v, c.expected, 1e-15) << c.name;
  }
}

TEST(IntermittentMethodsTest, CrostonMatchesAnIndependentRecursion) {
  const std::vector<double> y = {0, 1.5, 0, 0, 4, 0, 2, 2, 0, 0, 0, 7.25, 0, 1};
  for (double a : {0.05, 0.2, 0.7, 1.0}) {
    EXPECT_DOUBLE_EQ(croston_smoothed_rate(y, a), reference_croston(y, a)) << a;
    EXPECT_DOUBLE_EQ(sba_forecast(y, 1, a, a)[0], reference_croston(y, a) * (1 - a / 2)) << a;
  }
}

TEST(IntermittentMethodsTest, AllZeroSeries) {
  const std::vector<double> zeros = {0, 0, 0, 0};
  EXPECT_EQ(croston_forecast(zeros, 2, 0.2, 0.2), std::vector<double>(2, 0.0));
  EXPECT_EQ(sba_forecast(zeros, 2, 0.2, 0.2), std::vector<double>(2, 0.0));
  EXPECT_EQ(tsb_forecast(zeros, 2, 0.2, 0.2), std::vector<double>(2, 0.0));
  EXPECT_EQ(adida_forecast(zeros, 2, 2, 0.2), std::vector<double>(2, 0.0));
  EXPECT_EQ(invalid_input_message([&] { intermittent_demand_forecast(zeros, 2, 0, 0.2, 0.2); }),
            "intermittent demand forecast requires at least one non-zero observation");
  EXPECT_EQ(invalid_input_message([&] { intermittent_demand_forecast(zeros, 2, 1, 0.2, 0.2); }),
            "intermittent demand forecast requires at least one non-zero observation");
  EXPECT_EQ(invalid_input_message([&] { intermittent_demand_forecast(zeros, 2, 2, 0.2, 0.2); }),
            "TSB forecast requires at least one non-zero observation");
  // The zero method skips every check.
  EXPECT_EQ(intermittent_method_forecast(IntermittentMethod::Zero, {}, 3, intermittent_params(-1)), std::vector<double>(3, 0.0));
}

TEST(IntermittentMethodsTest, UtilityAgreesWithTheMethods) {
  const std::vector<double> y = {0, 0, 3, 0, 5};
  EXPECT_EQ(intermittent_demand_forecast(y, 2, 0, 0.5, 0.9), croston_forecast(y, 2, 0.5, 0.9));
  EXPECT_EQ(intermittent_demand_forecast(y, 2, 1, 0.5, 0.9), sba_forecast(y, 2, 0.5, 0.9));
  EXPECT_EQ(intermittent_demand_forecast(y, 2, 2, 0.5, 0.5), tsb_forecast(y, 2, 0.5, 0.5));
}

TEST(IntermittentMethodsTest, MethodMessages) {
  struct Case {
    IntermittentMethod method;
    std::vector<double> values;
    std::uint64_t horizon;
    IntermittentParameters parameters;
    std::string message;
  };
  const std::vector<Case> cases = {
      {IntermittentMethod::Croston, {1}, 0, intermittent_params(0), "intermittent forecast horizon must be positive"},
      {IntermittentMethod::Croston, {1}, 1, intermittent_params(0), "alpha must be in (0, 1]"},
      {IntermittentMethod::Croston, {1}, 1, intermittent_params(1.0000001), "alpha must be in (0, 1]"},
      {IntermittentMethod::Croston, {1}, 1, intermittent_params(kNaN), "alpha must be in (0, 1]"},
      {IntermittentMethod::Croston, {1}, 1, intermittent_params(kInf), "alpha must be in (0, 1]"},
      {IntermittentMethod::Croston, {1}, 1, intermittent_params(0.5, 0.0), "<no error>"},
      {IntermittentMethod::Tsb, {1}, 1, intermittent_params(0.5, 0.0), "beta must be in (0, 1]"},
      {IntermittentMethod::Tsb, {}, 1, intermittent_params(0.5, 0.5), "intermittent forecast requires at least one observation"},
      {IntermittentMethod::Sba, {1, -1, kNaN}, 1, intermittent_params(0.5), "intermittent observation at index 1 must be non-negative"},
      {IntermittentMethod::Sba, {1, kInf, -1}, 1, intermittent_params(0.5), "intermittent observation at index 1 must be finite"},
      {IntermittentMethod::Adida, {1, 2, 3}, 1, intermittent_params(0.5, 0.2, 0), "ADIDA bucket_size must be positive"},
      {IntermittentMethod::Adida, {1, 2, 3, 4, 5, 6}, 1, intermittent_params(0.5, 0.2, 7),
       "ADIDA requires at least one complete bucket of 7 observations; got 6"},
      {IntermittentMethod::Adida, {0, 0, 1, 2, 3, 4, 5}, 1, intermittent_params(0.5, 0.2, 7), "<no error>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { intermittent_method_forecast(c.method, c.values, c.horizon, c.parameters); }),
              c.message);
  }
}

TEST(IntermittentMethodsTest, UtilityMessages) {
  struct Case {
    std::vector<double> values;
    std::uint64_t horizon;
    std::uint8_t method;
    double alpha;
    double beta;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{1}, 0, 0, 0.1, 0.1, "intermittent demand forecast horizon must be positive"},
      {{1}, 1, 0, 0.0, 0.1, "alpha must be in (0, 1]"},
      {{1}, 1, 0, 0.1, 0.0, "beta must be in (0, 1]"},  // beta is checked whatever the method
      {{}, 1, 0, 0.1, 0.1, "intermittent demand forecast requires at least one observation"},
      // Finiteness is checked over the whole series before signs.
      {{-1, 1, 1, 1, 1, kNaN}, 1, 0, 0.1, 0.1, "intermittent demand observation at index 5 must be finite"},
      {{1, -1}, 1, 2, 0.1, 0.1, "intermittent demand observation at index 1 must be non-negative"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { intermittent_demand_forecast(c.values, c.horizon, c.method, c.alpha, c.beta); }),
              c.message);
  }
}

}  // namespace
}  // namespace vantrel::forecasting
