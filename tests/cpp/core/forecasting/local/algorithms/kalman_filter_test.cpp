#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/forecasting/local/algorithms/kalman_filter.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;
using core::testing::kNaN;
using core::testing::kInf;

// Relative agreement to about twelve significant digits.
using core::testing::expect_close;

// Reference values below come from a separate, textbook implementation of the same recursions
// (covariance update P- - K K' F, smoother with an explicit matrix inverse), not from this code.
const std::vector<double> kSeries{1.0, 2.0, 4.0, 3.5, 5.0, 6.2};

TEST(KalmanFilterTest, LocalLevelSingleObservation) {
  const auto fit = local_level_kalman_filter_smoother(std::vector<double>{3.5}, 0.05, 2.0);
  EXPECT_TRUE(fit.estimates.empty());
  ASSERT_EQ(fit.smoothed_states.size(), 1u);
  EXPECT_EQ(fit.smoothed_states[0].step, 0u);
  EXPECT_EQ(fit.smoothed_states[0].level, 3.5);
  EXPECT_EQ(fit.smoothed_states[0].variance, 2.0);
  EXPECT_EQ(fit.final_state.level, 3.5);
  EXPECT_EQ(fit.final_state.variance, 2.0);
  EXPECT_EQ(fit.diagnostics.log_likelihood, 0.0);
  EXPECT_EQ(fit.diagnostics.aic, 4.0);
  EXPECT_EQ(fit.diagnostics.observation_count, 1u);
  EXPECT_EQ(fit.diagnostics.fitted_count, 0u);
  for (const double v : {fit.diagnostics.bic, fit.diagnostics.mse, fit.diagnostics.rmse, fit.diagnostics.mae,
                         fit.diagnostics.mean_standardized_innovation,
                         fit.diagnostics.max_abs_standardized_innovation}) {
    EXPECT_TRUE(std::isnan(v));
  }
}

TEST(KalmanFilterTest, LocalLevelTwoObservations) {
  const auto fit = local_level_kalman_filter_smoother(std::vector<double>{1.0, 2.0}, 0.05, 1.0);
  ASSERT_EQ(fit.estimates.size(), 1u);
  const auto& step = fit.estimates[0];
  EXPECT_EQ(step.step, 1u);
  EXPECT_EQ(step.observed, 2.0);
  EXPECT_EQ(step.prior_level, 1.0);
  expect_close(step.prior_variance, 1.05, "prior variance");
  expect_close(step.innovation_variance, 2.05, "innovation variance");
  expect_close(step.gain, 0.512195121951219512, "gain");
  expect_close(step.level, 1.512195121951219512, "level");
  expect_close(step.variance, 0.512195121951219512, "variance");
  expect_close(step.log_likelihood, -1.521760868804, "step log-likelihood");
  expect_close(fit.diagnostics.aic, 7.043521737608, "aic");
  expect_close(fit.diagnostics.bic, 3.043521737608, "bic");
  expect_close(fit.smoothed_states[0].level, 1.487804878049, "smoothed level 0");
  expect_close(fit.smoothed_states[0].variance, 0.512195121951, "smoothed variance 0");

  const auto forecast = local_level_kalman_forecast(2, fit.final_state.level, fit.final_state.variance, 0.05, 1.0,
                                                    kalman_default_interval_z);
  ASSERT_EQ(forecast.size(), 2u);
  expect_close(forecast[0].variance, 1.562195121951, "forecast variance 1");
  expect_close(forecast[1].variance, 1.612195121951, "forecast variance 2");
  for (const auto& point : forecast) {
    EXPECT_EQ(point.mean, fit.final_state.level);
    expect_close(point.upper - point.mean, std::sqrt(point.variance) * kalman_default_interval_z, "half width");
    expect_close(point.mean - point.lower, std::sqrt(point.variance) * kalman_default_interval_z, "half width");
  }
}

TEST(KalmanFilterTest, LocalLevelAgainstReference) {
  const auto fit = local_level_kalman_filter_smoother(kSeries, 0.05, 1.0);
  const double filtered_level[] = {1.5121951219512195, 2.4074941451990632, 2.72510450984192, 3.303225093721511,
                                   3.978769335746545};
  const double filtered_variance[] = {0.5121951219512195, 0.3598750975800157, 0.2907173112593783,
                                      0.2541306123207522, 0.23320563864346355};
  ASSERT_EQ(fit.estimates.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    expect_close(fit.estimates[i].level, filtered_level[i], "filtered level " + std::to_string(i + 1));
    expect_close(fit.estimates[i].variance, filtered_variance[i], "filtered variance " + std::to_string(i + 1));
  }
  const auto& d = fit.diagnostics;
  expect_close(d.log_likelihood, -13.423088503077977, "log-likelihood");
  expect_close(d.aic, 30.846177006155955, "aic");
  expect_close(d.bic, 30.065052831024154, "bic");
  expect_close(d.mse, 4.389839300560791, "mse");
  expect_close(d.rmse, std::sqrt(4.389839300560791), "rmse");
  expect_close(d.mae, 1.9503962258572571, "mae");
  expect_close(d.mean_standardized_innovation, 1.6220525208176688, "mean standardized");
  expect_close(d.max_abs_standardized_innovation, 2.536612948257126, "max standardized");
  const double smoothed_level[] = {3.2493337087499423, 3.3618003941874397, 3.5423570993343088,
                                   3.7000316594478933, 3.8677078025338725, 3.978769335746545};
  const double smoothed_variance[] = {0.23320563864346366, 0.2046092166044186, 0.191625597063422,
                                      0.19162559706342197, 0.20460921660441858, 0.23320563864346355};
  for (std::size_t t = 0; t < 6; ++t) {
    EXPECT_EQ(fit.smoothed_states[t].step, t);
    expect_close(fit.smoothed_states[t].level, smoothed_level[t], "smoothed level " + std::to_string(t));
    expect_close(fit.smoothed_states[t].variance, smoothed_variance[t], "smoothed variance " + std::to_string(t));
  }
  const auto forecast = local_level_kalman_forecast(3, fit.final_state.level, fit.final_state.variance, 0.05, 1.0, 0);
  const double forecast_variance[] = {1.2832056386434636, 1.3332056386434634, 1.3832056386434637};
  for (std::size_t h = 0; h < 3; ++h) {
    expect_close(forecast[h].variance, forecast_variance[h], "forecast variance");
    EXPECT_EQ(forecast[h].lower, forecast[h].mean);  // z = 0
  }
}

TEST(KalmanFilterTest, LocalLinearTrendWorkedExample) {
  const KalmanVariances variances{0.05, 0.005, 1.0};
  const auto fit = kalman_filter_smoother(std::vector<double>{1.0, 2.0, 4.0}, variances);
  ASSERT_EQ(fit.estimates.size(), 2u);
  const auto& first = fit.estimates[0];
  expect_close(first.prior_covariance[0][0], 2.05, "prior [0][0]");
  expect_close(first.prior_covariance[0][1], 1.0, "prior [0][1]");
  expect_close(first.prior_covariance[1][0], 1.0, "prior [1][0]");
  expect_close(first.prior_covariance[1][1], 1.005, "prior [1][1]");
  EXPECT_EQ(first.prior_level_variance, first.prior_covariance[0][0]);
  EXPECT_EQ(first.prior_trend_variance, first.prior_covariance[1][1]);
  expect_close(first.innovation_variance, 3.05, "innovation variance");
  expect_close(first.level_gain, 0.672131147541, "level gain");
  expect_close(first.trend_gain, 0.327868852459, "trend gain");
  expect_close(fit.final_state.level, 3.345335515548, "final level");
  expect_close(fit.final_state.trend, 0.985806659333, "final trend");
  expect_close(fit.diagnostics.log_likelihood, -3.772436568712, "log-likelihood");
  expect_close(fit.diagnostics.aic, 13.544873137424, "aic");
  expect_close(fit.diagnostics.bic, 9.624314679104, "bic");

  const auto path = kalman_forecast_path(3, fit.final_state.level, fit.final_state.trend);
  const auto forecast =
      kalman_forecast(fit.final_state.covariance, variances, 3, fit.final_state.level, fit.final_state.trend, 1.0);
  const double means[] = {4.331142174881, 5.316948834214, 6.302755493547};
  const double forecast_variances[] = {2.732122964235, 4.499612969869, 6.985137774677};
  for (std::size_t h = 0; h < 3; ++h) {
    EXPECT_EQ(forecast[h].step, h + 1);
    expect_close(forecast[h].mean, means[h], "mean");
    EXPECT_EQ(path[h], forecast[h].mean);
    expect_close(forecast[h].variance, forecast_variances[h], "variance");
    expect_close(forecast[h].upper - forecast[h].lower, 2.0 * std::sqrt(forecast[h].variance), "interval");
  }
}

TEST(KalmanFilterTest, LocalLinearTrendAgainstReference) {
  const KalmanVariances variances{0.05, 0.005, 1.0};
  const auto fit = kalman_filter_smoother(kSeries, variances);
  // level, trend, P00, P01, P11 of the filtered states 1..5, then of the smoothed states 0..5.
  const double filtered[5][5] = {
      {1.6721311475409837, 0.3278688524590164, 0.6721311475409837, 0.3278688524590164, 0.6771311475409835},
      {3.3453355155482813, 0.9858066593329935, 0.6726677577741409, 0.3289689034369886, 0.35151739958681005},
      {3.8042111155908453, 0.7787951619458336, 0.6339842631204453, 0.24906869563769946, 0.1870295636933522},
      {4.82399024626227, 0.8555527091761445, 0.5779079054284534, 0.1840736277200491, 0.11175537505588679},
      {5.953081676132089, 0.9285983106930941, 0.525574057555689, 0.1403489534443341, 0.07523608411780318}};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& s = fit.estimates[i];
    const std::string at = " at step " + std::to_string(i + 1);
    expect_close(s.level, filtered[i][0], "level" + at);
    expect_close(s.trend, filtered[i][1], "trend" + at);
    expect_close(s.covariance[0][0], filtered[i][2], "P00" + at);
    expect_close(s.covariance[0][1], filtered[i][3], "P01" + at);
    EXPECT_EQ(s.covariance[0][1], s.covariance[1][0]);
    expect_close(s.covariance[1][1], filtered[i][4], "P11" + at);
    EXPECT_EQ(s.level_variance, s.covariance[0][0]);
    EXPECT_EQ(s.trend_variance, s.covariance[1][1]);
  }
  const double smoothed[6][5] = {
      {1.2808375781403925, 0.9210369990434292, 0.523451559982633, -0.13850881032922407, 0.06896305203770903},
      {2.2159164560908415, 0.9242379961479446, 0.3026998952271905, -0.07865913144027942, 0.06600950646719494},
      {3.164992153950347, 0.9249552230813034, 0.2050958420159818, -0.02675601931690308, 0.06514789684212774},
      {4.073034686440729, 0.9273637190737545, 0.20478207991215003, 0.02315585601829817, 0.06662771300368535},
      {5.012137449245599, 0.9285983106930941, 0.30244868033984845, 0.07713031699874756, 0.07023608411780316},
      {5.953081676132089, 0.9285983106930941, 0.525574057555689, 0.1403489534443341, 0.07523608411780318}};
  for (std::size_t t = 0; t < 6; ++t) {
    const auto& s = fit.smoothed_states[t];
    const std::string at = " at smoothed state " + std::to_string(t);
    EXPECT_EQ(s.step, t);
    expect_close(s.level, smoothed[t][0], "level" + at);
    expect_close(s.trend, smoothed[t][1], "trend" + at);
    expect_close(s.covariance[0][0], smoothed[t][2], "P00" + at);
    expect_close(s.covariance[0][1], smoothed[t][3], "P01" + at);
    expect_close(s.covariance[1][1], smoothed[t][4], "P11" + at);
  }
  expect_close(fit.diagnostics.log_likelihood, -8.063256410581445, "log-likelihood");
  expect_close(fit.diagnostics.aic, 22.12651282116289, "aic");
  expect_close(fit.diagnostics.bic, 20.954826558465193, "bic");
  expect_close(fit.diagnostics.mse, 1.2271113229347943, "mse");
  const auto forecast = kalman_forecast(fit.final_state.covariance, variances, 3, fit.final_state.level,
                                        fit.final_state.trend, 0.0);
  const double expected[3][2] = {{6.8816799868251834, 1.9315080485621603},
                                 {7.810278297518278, 2.492914207804238},
                                 {8.738876608211372, 3.219792535281922}};
  for (std::size_t h = 0; h < 3; ++h) {
    expect_close(forecast[h].mean, expected[h][0], "forecast mean");
    expect_close(forecast[h].variance, expected[h][1], "forecast variance");
  }
}

TEST(KalmanFilterTest, SmootherConsistency) {
  const std::vector<double> y{0.3, -1.2, 0.8, 2.5, 2.1, 3.9, 3.3, 5.2, 4.4, 6.0, 7.5, 6.8};
  const auto level_fit = local_level_kalman_filter_smoother(y, 0.2, 0.7);
  const auto trend_fit = kalman_filter_smoother(y, {0.2, 0.01, 0.7});
  const std::size_t n = y.size();
  // The last smoothed state is the last filtered one.
  EXPECT_EQ(level_fit.smoothed_states[n - 1].level, level_fit.final_state.level);
  EXPECT_EQ(level_fit.smoothed_states[n - 1].variance, level_fit.final_state.variance);
  EXPECT_EQ(trend_fit.smoothed_states[n - 1].trend, trend_fit.final_state.trend);
  EXPECT_EQ(trend_fit.smoothed_states[n - 1].covariance, trend_fit.final_state.covariance);
  // Smoothing uses later data too, so it never loses precision against the filter.
  for (std::size_t t = 1; t + 1 < n; ++t) {
    EXPECT_LE(level_fit.smoothed_states[t].variance, level_fit.estimates[t - 1].variance + 1e-15) << t;
    EXPECT_LE(trend_fit.smoothed_states[t].covariance[0][0], trend_fit.estimates[t - 1].covariance[0][0] + 1e-15)
        << t;
    EXPECT_LE(trend_fit.smoothed_states[t].covariance[1][1], trend_fit.estimates[t - 1].covariance[1][1] + 1e-15)
        << t;
  }
  // Summaries run the same passes in reused buffers: identical bits.
  for (int repeat = 0; repeat < 2; ++repeat) {
    const auto level_summary = local_level_kalman_filter_summary(y, 0.2, 0.7);
    EXPECT_EQ(level_summary.final_state.level, level_fit.final_state.level);
    EXPECT_EQ(level_summary.final_state.variance, level_fit.final_state.variance);
    EXPECT_EQ(level_summary.diagnostics.log_likelihood, level_fit.diagnostics.log_likelihood);
    EXPECT_EQ(level_summary.diagnostics.mse, level_fit.diagnostics.mse);
    const auto trend_summary = kalman_filter_summary(y, {0.2, 0.01, 0.7});
    EXPECT_EQ(trend_summary.final_state.level, trend_fit.final_state.level);
    EXPECT_EQ(trend_summary.final_state.trend, trend_fit.final_state.trend);
    EXPECT_EQ(trend_summary.final_state.covariance, trend_fit.final_state.covariance);
    EXPECT_EQ(trend_summary.diagnostics.max_abs_standardized_innovation,
              trend_fit.diagnostics.max_abs_standardized_innovation);
  }
}

TEST(KalmanFilterTest, CovarianceCleaning) {
  const double tiny = 0x1p-45;
  struct Case {
    const char* label;
    KalmanCovariance input;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"symmetric", {{{2.0, 0.5}, {0.5, 1.0}}}, ""},
      {"asymmetry within tolerance", {{{2.0, 0.5}, {0.5 + 2.0 * tiny, 1.0}}}, ""},
      {"asymmetry beyond tolerance", {{{2.0, 0.5}, {0.5 + 2.0 * 4.0 * tiny, 1.0}}}, "m must be symmetric"},
      {"slightly negative diagonal", {{{-0.5 * tiny, 0.0}, {0.0, 1.0}}}, ""},
      {"negative diagonal", {{{-1.0, 0.0}, {0.0, 1.0}}},
       "m is negative (-1); covariance inputs are invalid or numerically unstable"},
      {"negative second diagonal", {{{1.0, 0.0}, {0.0, -0.25}}},
       "m is negative (-0.25); covariance inputs are invalid or numerically unstable"},
      {"indefinite", {{{1.0, 2.0}, {2.0, 1.0}}}, "m must be positive semidefinite"},
      {"not finite", {{{1.0, kNaN}, {0.0, 1.0}}}, "m must be finite"},
      {"infinite", {{{1.0, 0.0}, {0.0, kInf}}}, "m must be finite"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { validate_kalman_covariance(c.input, "m"); }),
              c.message.empty() ? "<no error>" : c.message)
        << c.label;
  }
  const auto averaged = validate_kalman_covariance({{{2.0, 0.5}, {0.5 + 2.0 * tiny, 1.0}}}, "m");
  EXPECT_EQ(averaged[0][1], averaged[1][0]);
  EXPECT_EQ(averaged[0][1], (0.5 + (0.5 + 2.0 * tiny)) * 0.5);
  EXPECT_EQ(validate_kalman_covariance({{{-0.5 * tiny, 0.0}, {0.0, 1.0}}}, "m")[0][0], 0.0);
  // A determinant barely below zero keeps the matrix with its off-diagonal clamped to sqrt(a d).
  const auto clamped = validate_kalman_covariance({{{1.0, 1.0 + 1e-15}, {1.0 + 1e-15, 1.0}}}, "m");
  EXPECT_EQ(clamped[0][1], 1.0);
}

TEST(KalmanFilterTest, ValidationMessages) {
  const KalmanVariances good{0.05, 0.005, 1.0};
  const KalmanCovariance identity{{{1.0, 0.0}, {0.0, 1.0}}};
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"level variance zero", [] { kalman_variances_from_values(0.0, 0.005, 1.0); },
       "level_process_variance must be positive and finite"},
      {"trend variance nan", [] { kalman_variances_from_values(0.05, kNaN, 1.0); },
       "trend_process_variance must be positive and finite"},
      {"observation variance infinite", [] { kalman_variances_from_values(0.05, 0.005, kInf); },
       "observation_variance must be positive and finite"},
      {"first failing variance named", [] { kalman_variances_from_values(-1.0, -1.0, -1.0); },
       "level_process_variance must be positive and finite"},
      {"subnormal variance passes", [] { kalman_variances_from_values(4.9e-324, 0.005, 1.0); }, ""},
      {"local level observation variance", [] { validate_local_level_kalman_variances(0.05, -0.0); },
       "observation_variance must be positive and finite"},
      {"local level empty", [] { local_level_kalman_filter_smoother({}, 0.05, 1.0); },
       "local level kalman filter requires at least one observation"},
      {"local level variances before data", [] { local_level_kalman_filter_smoother({}, 0.0, 1.0); },
       "level_process_variance must be positive and finite"},
      {"trend one observation", [] { kalman_filter_smoother(std::vector<double>{kNaN}, {0.05, 0.005, 1.0}); },
       "local linear kalman filter requires at least two observations"},
      {"infinite observation", [] { kalman_filter_smoother(std::vector<double>{1.0, 2.0, kInf}, {0.05, 0.005, 1.0}); },
       "kalman observation at index 2 must be finite"},
      {"nan observation local level", [] { local_level_kalman_filter_smoother(std::vector<double>{kNaN}, 1.0, 1.0); },
       "kalman observation at index 0 must be finite"},
      {"local level path horizon", [] { local_level_kalman_forecast_path(0, 1.0); },
       "local level kalman forecast horizon must be positive"},
      {"local level path level", [] { local_level_kalman_forecast_path(1, kInf); },
       "local level kalman final level must be finite"},
      {"trend path horizon", [] { kalman_forecast_path(0, 1.0, 0.0); }, "kalman forecast horizon must be positive"},
      {"trend path state", [] { kalman_forecast_path(2, 1.0, kNaN); }, "kalman forecast state must be finite"},
      {"local level forecast variances first", [] { local_level_kalman_forecast(0, 1.0, 1.0, 0.05, 0.0, -1.0); },
       "observation_variance must be positive and finite"},
      {"local level forecast horizon", [] { local_level_kalman_forecast(0, 1.0, 1.0, 0.05, 1.0, -1.0); },
       "kalman forecast horizon must be positive"},
      {"local level forecast z", [] { local_level_kalman_forecast(1, 1.0, 1.0, 0.05, 1.0, -1.0); },
       "kalman forecast interval_z must be finite and non-negative"},
      {"local level forecast negative zero z", [] { local_level_kalman_forecast(1, 1.0, 1.0, 0.05, 1.0, -0.0); }, ""},
      {"local level forecast state", [] { local_level_kalman_forecast(1, 1.0, -1e-9, 0.05, 1.0, 1.0); },
       "local level kalman final state must be finite with non-negative variance"},
      {"trend forecast horizon", [&] { kalman_forecast(identity, good, 0, 1.0, 0.0, 1.0); },
       "kalman forecast horizon must be positive"},
      {"trend forecast z", [&] { kalman_forecast(identity, good, 1, 1.0, 0.0, kInf); },
       "kalman forecast interval_z must be finite and non-negative"},
      {"trend forecast negative zero z", [&] { kalman_forecast(identity, good, 1, 1.0, 0.0, -0.0); }, ""},
      {"trend forecast state", [&] { kalman_forecast(identity, good, 1, kInf, 0.0, 1.0); },
       "kalman final state must be finite"},
      {"trend forecast covariance",
       [&] { kalman_forecast({{{1.0, 0.0}, {0.5, 1.0}}}, good, 1, 1.0, 0.0, 1.0); },
       "kalman final covariance must be symmetric"},
      {"trend forecast state variance", [&] { kalman_forecast({{{1e308, 0.0}, {0.0, 1e308}}}, good, 4, 1.0, 0.0, 1.0); },
       "kalman forecast state variance must be finite"},
      {"trend forecast variances", [&] { kalman_forecast(identity, {0.05, 0.0, 1.0}, 1, 1.0, 0.0, 1.0); },
       "trend_process_variance must be positive and finite"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message(c.call), c.message.empty() ? "<no error>" : c.message) << c.label;
  }
}

}  // namespace
}  // namespace vantrel::forecasting
