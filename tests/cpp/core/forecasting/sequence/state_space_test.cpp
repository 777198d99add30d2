#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "forecasting/sequence/sequence_test_support.hpp"
#include "vantrel/forecasting/sequence/state_space.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::row_at;

// A straight reference (signal = axis) far wider than the data: the extended filter is then the
// textbook linear Kalman filter observing the axis, which this test computes on its own.
struct TextbookFilter {
  struct Step {
    double a, r;
    double p[2][2];
  };
  std::vector<Step> predicted, filtered;
  double log_likelihood = 0.0;
};

TextbookFilter textbook(const SequenceSeries& series, const SequenceStateSpaceConfig& config, double a0) {
  TextbookFilter out;
  double a = a0, r = 0.0;
  double p[2][2] = {{config.initial_axis_variance, 0.0}, {0.0, config.initial_rate_variance}};
  for (std::size_t t = 0; t < series.rows.size(); ++t) {
    if (t > 0) {
      const double dt = series.rows[t].position - series.rows[t - 1].position;
      a += r * dt;
      const double f[2][2] = {{1, dt}, {0, 1}};
      double fp[2][2], next[2][2];
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) fp[i][j] = f[i][0] * p[0][j] + f[i][1] * p[1][j];
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) next[i][j] = fp[i][0] * f[j][0] + fp[i][1] * f[j][1];
      next[0][0] += config.axis_process_variance;
      next[1][1] += config.rate_process_variance;
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) p[i][j] = next[i][j];
    }
    out.predicted.push_back({a, r, {{p[0][0], p[0][1]}, {p[1][0], p[1][1]}}});
    if (series.rows[t].target) {
      const double s = p[0][0] + config.signal_observation_variance;
      const double ka = p[0][0] / s, kr = p[1][0] / s;
      const double v = *series.rows[t].target - a;
      a += ka * v;
      r += kr * v;
      const double next[2][2] = {{(1 - ka) * p[0][0], (1 - ka) * p[0][1]}, {p[1][0] - kr * p[0][0], p[1][1] - kr * p[0][1]}};
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) p[i][j] = next[i][j];
      out.log_likelihood -= 0.5 * (v * v / s + std::log(2 * M_PI * s));
    }
    out.filtered.push_back({a, r, {{p[0][0], p[0][1]}, {p[1][0], p[1][1]}}});
  }
  return out;
}

const ReferenceSignal straight{{-1000, 1000}, {-1000, 1000}};

SequenceSeries tracked_series() {
  SequenceSeries series{"s", {}};
  const double targets[] = {0.3, 1.1, 2.2, 2.8, 4.1, 5.2};
  for (int t = 0; t < 6; ++t) series.rows.push_back(row_at("r" + std::to_string(t), 0.5 * t * t + t, targets[t]));
  series.rows.push_back(row_at("f1", 30, std::nullopt));
  series.rows.push_back(row_at("f2", 31, std::nullopt));
  series.rows[0].reference_axis = 0.0;  // not inferred: row 0's target updates the state
  return series;
}

TEST(SequenceStateSpaceTest, ExtendedFilterOnAStraightReferenceIsTheLinearFilter) {
  const SequenceSeries series = tracked_series();
  SequenceStateSpaceConfig config;
  config.signal_observation_variance = 0.25;
  config.axis_process_variance = 0.01;
  config.rate_process_variance = 0.02;
  const SequenceStateSpaceResult ekf = sequence_forward_ekf(series, straight, config);
  const TextbookFilter expected = textbook(series, config, 0.0);
  ASSERT_EQ(ekf.points.size(), series.rows.size());
  for (std::size_t t = 0; t < series.rows.size(); ++t) {
    EXPECT_NEAR(ekf.points[t].predicted_axis, expected.filtered[t].a, 1e-10) << t;
    EXPECT_NEAR(ekf.points[t].predicted_rate, expected.filtered[t].r, 1e-10) << t;
    EXPECT_NEAR(ekf.points[t].predicted_signal, expected.filtered[t].a, 1e-10) << t;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) EXPECT_NEAR(ekf.points[t].covariance[i][j], expected.filtered[t].p[i][j], 1e-10);
    EXPECT_EQ(ekf.points[t].innovation.has_value(), series.rows[t].target.has_value());
  }
  EXPECT_NEAR(ekf.log_likelihood, expected.log_likelihood, 1e-10);

  // The textbook smoother.
  const SequenceStateSpaceResult rts = sequence_rts_smoother(series, straight, config);
  const std::size_t n = series.rows.size();
  std::vector<std::array<double, 2>> xs(n);
  std::vector<std::array<std::array<double, 2>, 2>> ps(n);
  xs[n - 1] = {expected.filtered[n - 1].a, expected.filtered[n - 1].r};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) ps[n - 1][i][j] = expected.filtered[n - 1].p[i][j];
  for (std::size_t t = n - 1; t-- > 0;) {
    const double dt = series.rows[t + 1].position - series.rows[t].position;
    const auto& m = expected.predicted[t + 1].p;
    const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    const double inv[2][2] = {{m[1][1] / det, -m[0][1] / det}, {-m[1][0] / det, m[0][0] / det}};
    const auto& pf = expected.filtered[t].p;
    const double pft[2][2] = {{pf[0][0] + dt * pf[0][1], pf[0][1]}, {pf[1][0] + dt * pf[1][1], pf[1][1]}};  // P F^T
    double g[2][2];
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) g[i][j] = pft[i][0] * inv[0][j] + pft[i][1] * inv[1][j];
    const double da = xs[t + 1][0] - expected.predicted[t + 1].a, dr = xs[t + 1][1] - expected.predicted[t + 1].r;
    xs[t] = {expected.filtered[t].a + g[0][0] * da + g[0][1] * dr, expected.filtered[t].r + g[1][0] * da + g[1][1] * dr};
    double d[2][2], gd[2][2];
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) d[i][j] = ps[t + 1][i][j] - m[i][j];
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) gd[i][j] = g[i][0] * d[0][j] + g[i][1] * d[1][j];
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) ps[t][i][j] = pf[i][j] + gd[i][0] * g[j][0] + gd[i][1] * g[j][1];
  }
  for (std::size_t t = 0; t < n; ++t) {
    EXPECT_NEAR(rts.points[t].predicted_axis, xs[t][0], 1e-9) << t;
    EXPECT_NEAR(rts.points[t].predicted_rate, xs[t][1], 1e-9) << t;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) EXPECT_NEAR(rts.points[t].covariance[i][j], ps[t][i][j], 1e-9);
  }
  EXPECT_EQ(rts.points.back(), ekf.points.back());
  EXPECT_EQ(rts.log_likelihood, ekf.log_likelihood);

  // The unscented update is exact for a straight reference.
  config.sigma_point_alpha = 1.0;
  config.sigma_point_beta = 2.0;
  config.sigma_point_kappa = 1.0;
  const SequenceStateSpaceResult ukf = sequence_ukf_reference(series, straight, config);
  for (std::size_t t = 0; t < n; ++t) {
    EXPECT_NEAR(ukf.points[t].predicted_axis, ekf.points[t].predicted_axis, 1e-9) << t;
    EXPECT_NEAR(ukf.points[t].predicted_rate, ekf.points[t].predicted_rate, 1e-9) << t;
  }
  EXPECT_NEAR(ukf.log_likelihood, ekf.log_likelihood, 1e-9);
}

TEST(SequenceStateSpaceTest, InitialAxisFlatReferenceClampingAndContinuation) {
  // Without a reference axis the first target places the axis and updates nothing.
  SequenceSeries series{"s", {row_at("a", 0, 12.0), row_at("b", 1, 14.0), row_at("c", 2, std::nullopt)}};
  const ReferenceSignal ramp{{0, 1, 2, 3}, {10, 12, 14, 16}};
  const SequenceStateSpaceConfig config;
  const SequenceStateSpaceResult inferred = sequence_forward_ekf(series, ramp, config);
  EXPECT_FALSE(inferred.points[0].innovation.has_value());
  EXPECT_EQ(inferred.points[0].predicted_axis, 1.0);
  EXPECT_TRUE(inferred.points[1].innovation.has_value());
  series.rows[0].reference_axis = 1.0;
  EXPECT_TRUE(sequence_forward_ekf(series, ramp, config).points[0].innovation.has_value());

  // A flat reference: no gain, S = R, and the likelihood still gains its term.
  const ReferenceSignal flat{{0, 10}, {5, 5}};
  SequenceSeries on_flat{"s", {row_at("a", 0, 7.0), row_at("b", 1, std::nullopt)}};
  on_flat.rows[0].reference_axis = 4.0;
  const SequenceStateSpaceResult flat_result = sequence_forward_ekf(on_flat, flat, config);
  EXPECT_EQ(flat_result.points[0].predicted_axis, 4.0);
  EXPECT_EQ(flat_result.points[0].innovation, 2.0);
  EXPECT_EQ(flat_result.points[0].innovation_variance, config.signal_observation_variance);
  EXPECT_DOUBLE_EQ(flat_result.log_likelihood, -0.5 * (4.0 / 0.01 + std::log(6.283185307179586 * 0.01)));

  // A predicted axis beyond the reference is clamped.
  SequenceSeries running{"s", {row_at("a", 0, 10.0), row_at("b", 100, std::nullopt)}};
  running.rows[0].reference_axis = 2.5;
  running.rows[0].auxiliary_rate = 1.0;
  SequenceStateSpaceConfig with_rate;
  with_rate.rate_observation_variance = 0.01;
  EXPECT_EQ(sequence_forward_ekf(running, ramp, with_rate).points[1].predicted_axis, 3.0);
  // Auxiliary rates are ignored without their variance.
  SequenceSeries without_rate = running;
  without_rate.rows[0].auxiliary_rate.reset();
  EXPECT_EQ(sequence_forward_ekf(running, ramp, config), sequence_forward_ekf(without_rate, ramp, config));

  // Continuation: the suffix only, without observations, likelihood 0.
  SequenceSeries five{"s", {row_at("a", 0, 10), row_at("b", 1, 12), row_at("c", 2, 13), row_at("d", 3, std::nullopt),
                            row_at("e", 4, std::nullopt)}};
  const SequenceStateSpaceResult continued = sequence_missing_target_continuation(five, ramp, config);
  ASSERT_EQ(continued.points.size(), 2u);
  EXPECT_EQ(continued.points[0].row_id, "d");
  EXPECT_FALSE(continued.points[0].observed || continued.points[0].innovation || continued.points[0].innovation_variance);
  EXPECT_EQ(continued.log_likelihood, 0.0);
  EXPECT_EQ(continued.points[1], sequence_forward_ekf(five, ramp, config).points[4]);
}

TEST(SequenceStateSpaceTest, MethodsAndFailures) {
  EXPECT_EQ(parse_sequence_state_space_method("forward_ekf"), SequenceStateSpaceMethod::Ekf);
  EXPECT_EQ(parse_sequence_state_space_method("missing_target_continuation"), SequenceStateSpaceMethod::Continuation);
  EXPECT_EQ(invalid_input_message([] { parse_sequence_state_space_method("EKF\t"); }),
            "unknown sequence state-space method \"EKF\\t\"");
  const SequenceSeries series{"s", {row_at("a", 0, 1), row_at("b", 1, std::nullopt)}};
  EXPECT_EQ(invalid_input_message([&] { sequence_forward_ekf(series, ReferenceSignal{{0}, {0}}, {}); }),
            "reference signal requires matching axis/signal arrays with at least two points");
  SequenceStateSpaceConfig huge;
  huge.signal_observation_variance = 1e308;
  huge.initial_axis_variance = 1e308;
  SequenceSeries placed = series;
  placed.rows[0].reference_axis = 0.5;
  EXPECT_EQ(invalid_input_message([&] { sequence_forward_ekf(placed, ReferenceSignal{{0, 1}, {0, 10}}, huge); }),
            "signal innovation variance must be finite and positive");
}

}  // namespace
}  // namespace vantrel::forecasting
