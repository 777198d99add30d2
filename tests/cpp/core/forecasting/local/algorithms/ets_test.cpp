#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/forecasting/local/algorithms/ets.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;
using core::testing::kNaN;
using core::testing::kInf;

EtsParameters ets_params(double alpha, double beta, std::optional<double> gamma, double phi,
                     std::optional<std::uint64_t> season) {
  return EtsParameters{alpha, beta, gamma, phi, season};
}

TEST(EtsTest, TwoRowsUndampedAndDamped) {
  const std::vector<double> y = {10, 12};
  const FittedEtsSeries undamped = fit_ets_series("s", y, ets_params(0.5, 0.1, std::nullopt, 1.0, std::nullopt));
  EXPECT_EQ(undamped.fitted_values, (std::vector<double>{10, 12}));
  EXPECT_EQ(undamped.residuals, (std::vector<double>{0, 0}));
  EXPECT_EQ(undamped.level_values, (std::vector<double>{10, 12}));
  EXPECT_EQ(undamped.trend_values, (std::vector<double>{2, 2}));
  EXPECT_EQ(undamped.seasonal_values, (std::vector<double>{0, 0}));
  EXPECT_FALSE(undamped.seasonal_state.has_value());
  EXPECT_EQ(ets_point_forecast(undamped, 1), 14.0);
  EXPECT_EQ(ets_point_forecast(undamped, 3), 18.0);

  const FittedEtsSeries damped = fit_ets_series("s", y, ets_params(0.5, 0.1, std::nullopt, 0.5, std::nullopt));
  EXPECT_EQ(damped.fitted_values[1], 11.0);
  EXPECT_EQ(damped.level, 11.5);
  EXPECT_DOUBLE_EQ(damped.trend, 1.05);
  EXPECT_DOUBLE_EQ(ets_point_forecast(damped, 1), 12.025);
  EXPECT_DOUBLE_EQ(ets_point_forecast(damped, 2), 12.2875);
}

TEST(EtsTest, SeasonalExamples) {
  const FittedEtsSeries exact = fit_ets_series("s", std::vector<double>{1, 3, 1, 3}, ets_params(0.5, 0.1, 0.2, 1.0, 2));
  EXPECT_EQ(exact.level_values[0], 2.0);
  EXPECT_EQ(exact.trend_values[0], 0.0);
  EXPECT_EQ(exact.seasonal_values, (std::vector<double>{-1, 1, -1, 1}));
  for (double r : exact.residuals) EXPECT_EQ(r, 0.0);
  EXPECT_EQ(ets_point_forecast(exact, 1), 1.0);
  EXPECT_EQ(ets_point_forecast(exact, 2), 3.0);
  EXPECT_EQ(ets_point_forecast(exact, 3), 1.0);

  const FittedEtsSeries fit =
      fit_ets_series("s", std::vector<double>{3, 5, 4, 6, 5, 7}, ets_params(0.5, 0.1, 0.3, 1.0, 2));
  EXPECT_EQ(fit.level_values[0], 4.0);
  EXPECT_EQ(fit.trend_values[0], 0.5);
  EXPECT_EQ(fit.fitted_values[1], 5.5);
  EXPECT_EQ(fit.residuals[1], -0.5);
  ASSERT_TRUE(fit.seasonal_state.has_value());
  EXPECT_NEAR((*fit.seasonal_state)[0], -0.9181469, 5e-8);
  EXPECT_NEAR((*fit.seasonal_state)[1], 0.8542464, 5e-8);
  EXPECT_NEAR(ets_point_forecast(fit, 1), 5.7747108, 5e-8);
}

// The recursion written out directly from its equations, for any parameters.
struct Reference {
  std::vector<double> fitted;
  double level, trend;
  std::vector<double> season;
};
Reference reference_ets(const std::vector<double>& y, double a, double b, double g, double phi, std::size_t m) {
  Reference r;
  std::vector<double> s(m, 0.0);
  double l, t;
  if (m == 0) {
    l = y[0];
    t = y[1] - y[0];
  } else {
    for (std::size_t k = 0; k < m; ++k) {
      double sum = -0.0, count = 0;
      for (std::size_t i = k; i < y.size(); i += m) sum += y[i], count += 1;
      s[k] = sum / count;
    }
    double mean = -0.0;
    for (double v : s) mean += v;
    mean /= static_cast<double>(m);
    for (double& v : s) v -= mean;
    l = y[0] - s[0];
    double acc = 0.0;
    for (std::size_t i = 0; i < m; ++i) acc += (y[m + i] - y[i]) / static_cast<double>(m);
    t = acc / static_cast<double>(m);
  }
  r.fitted.push_back(y[0]);
  for (std::size_t i = 1; i < y.size(); ++i) {
    const double c = m ? s[i % m] : 0.0;
    const double p = l + phi * t;
    r.fitted.push_back(p + c);
    const double nl = (1 - a) * p + a * (y[i] - c);
    if (m) s[i % m] = (1 - g) * s[i % m] + g * (y[i] - nl);
    t = (1 - b) * phi * t + b * (nl - l);
    l = nl;
  }
  r.level = l;
  r.trend = t;
  r.season = s;
  return r;
}

TEST(EtsTest, MatchesADirectRecursion) {
  const std::vector<double> y = {12.5, 13.1, 9.8, 14.2, 15.0, 13.7, 10.1, 16.3, 17.2, 14.9, 11.0, 18.4, 18.9};
  for (std::size_t m : {0u, 3u, 4u}) {
    for (double phi : {1.0, 0.9}) {
      const std::optional<double> gamma = m ? std::optional<double>(0.25) : std::nullopt;
      const std::optional<std::uint64_t> season = m ? std::optional<std::uint64_t>(m) : std::nullopt;
      const FittedEtsSeries fit = fit_ets_series("s", y, ets_params(0.3, 0.15, gamma, phi, season));
      const Reference ref = reference_ets(y, 0.3, 0.15, 0.25, phi, m);
      EXPECT_EQ(fit.fitted_values, ref.fitted) << m << " " << phi;
      EXPECT_EQ(fit.level, ref.level);
      EXPECT_EQ(fit.trend, ref.trend);
      if (m) {
        EXPECT_EQ(*fit.seasonal_state, ref.season);
      }
      for (std::size_t i = 0; i < y.size(); ++i) EXPECT_EQ(fit.residuals[i], y[i] - fit.fitted_values[i]);
      // Step 5 takes the seasonal term of position n + 4.
      double d = 0, power = 1;
      for (int h = 1; h <= 5; ++h) power *= phi, d = phi == 1.0 ? h : d + power;
      const double season_term = m ? ref.season[(y.size() + 4) % m] : 0.0;
      EXPECT_NEAR(ets_point_forecast(fit, 5), season_term + (ref.level + d * ref.trend), 1e-12);
    }
  }
}

TEST(EtsTest, DampingWithinOneUlpOfOneIsUndamped) {
  const std::vector<double> y = {1, 2, 4};
  const double just_below = 1.0 - std::ldexp(1.0, -53);
  const FittedEtsSeries a = fit_ets_series("s", y, ets_params(0.5, 0.5, std::nullopt, 1.0, std::nullopt));
  const FittedEtsSeries b = fit_ets_series("s", y, ets_params(0.5, 0.5, std::nullopt, just_below, std::nullopt));
  EXPECT_EQ(ets_point_forecast(b, 7) - b.level, 7.0 * b.trend);
  EXPECT_EQ(ets_point_forecast(a, 7) - a.level, 7.0 * a.trend);
}

TEST(EtsTest, ShortSeries) {
  const auto fit = [](std::vector<double> y, std::optional<std::uint64_t> m) {
    return invalid_input_message([&] {
      fit_ets_series("s1", y, ets_params(0.5, 0.1, m ? std::optional<double>(0.2) : std::nullopt, 1.0, m));
    });
  };
  EXPECT_EQ(fit({1}, std::nullopt), "series s1 requires at least two rows for ETS forecasting");
  EXPECT_EQ(fit({1, 2, 3}, 2), "series s1 requires at least two full seasonal cycles for ETS seasonality");
  EXPECT_EQ(fit({1, 2, 3, 4}, 2), "<no error>");
  EXPECT_EQ(fit({1, 2, 3, 4}, std::uint64_t{1} << 63), "series s1 requires at least two full seasonal cycles for ETS seasonality");
}

TEST(EtsTest, ParameterMessages) {
  struct Case {
    EtsParameters p;
    std::string message;
  };
  const double subnormal = std::numeric_limits<double>::denorm_min();
  const std::vector<Case> cases = {
      {ets_params(0.5, 0.1, std::nullopt, 1.0, std::nullopt), "<no error>"},
      {ets_params(subnormal, -0.0, std::nullopt, subnormal, std::nullopt), "<no error>"},
      {ets_params(0.0, kNaN, kNaN, kNaN, 1), "alpha must be finite and in (0, 1]"},
      {ets_params(-0.0, 0.1, std::nullopt, 1.0, std::nullopt), "alpha must be finite and in (0, 1]"},
      {ets_params(kInf, 0.1, std::nullopt, 1.0, std::nullopt), "alpha must be finite and in (0, 1]"},
      {ets_params(0.5, 1.5, std::nullopt, 1.0, std::nullopt), "beta must be finite and in [0, 1]"},
      {ets_params(0.5, kNaN, std::nullopt, 1.0, std::nullopt), "beta must be finite and in [0, 1]"},
      {ets_params(0.5, 0.1, std::nullopt, 0.0, std::nullopt), "damping_phi must be finite and in (0, 1]"},
      {ets_params(0.5, 0.1, -0.1, 1.0, 12), "gamma must be finite and in [0, 1]"},
      {ets_params(0.5, 0.1, 0.3, 1.0, std::nullopt), "ETS gamma requires season_length"},
      {ets_params(0.5, 0.1, 0.3, 1.0, 1), "ETS season_length must be greater than 1"},
      {ets_params(0.5, 0.1, std::nullopt, 1.0, 12), "ETS season_length requires gamma"},
      {ets_params(0.5, 0.1, 0.0, 1.0, 2), "<no error>"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message([&] { validate_ets_parameters(c.p); }), c.message);
}

}  // namespace
}  // namespace vantrel::forecasting
