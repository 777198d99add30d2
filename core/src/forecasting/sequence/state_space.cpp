#include "vantrel/forecasting/sequence/state_space.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "forecasting/covariance2.hpp"
#include "forecasting/text.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double covariance_floor = 1e-12;

struct State {
  double a = 0.0;
  double r = 0.0;
};

using Matrix2 = SequenceCovariance;

using detail::multiply;
using detail::transpose;

// Off-diagonals to their mean, diagonals floored: keeps P symmetric and positive after an update.
void symmetrize_and_floor(Matrix2& p) {
  const double off = (p[0][1] + p[1][0]) / 2.0;
  p[0][1] = off;
  p[1][0] = off;
  p[0][0] = std::max(p[0][0], covariance_floor);
  p[1][1] = std::max(p[1][1], covariance_floor);
}

// Joseph form A P A^T + noise k k^T, then symmetrised.
void joseph_update(Matrix2& p, const Matrix2& a, double noise, double ka, double kr) {
  Matrix2 next = multiply(multiply(a, p), transpose(a));
  const double k[2] = {ka, kr};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) next[i][j] += noise * k[i] * k[j];
  }
  p = next;
  symmetrize_and_floor(p);
}

struct FilterPass {
  std::vector<SequenceStateSpacePoint> points;
  std::vector<State> predicted_states;
  std::vector<Matrix2> predicted_covariances;
  std::vector<State> filtered_states;
  std::vector<Matrix2> filtered_covariances;
  double log_likelihood = 0.0;
};

struct SignalUpdate {
  double innovation = 0.0;
  double variance = 0.0;
};

[[noreturn]] void signal_variance_failure() {
  core::throw_invalid_input("signal innovation variance must be finite and positive");
}

SignalUpdate extended_signal_update(State& x, Matrix2& p, double target, const ReferenceSignal& reference,
                                    double noise) {
  const double h0 = reference_signal_at(reference, x.a);
  const double h = reference_signal_slope(reference, x.a);
  const double s = h * h * p[0][0] + noise;
  if (!std::isfinite(s) || !(s > 0.0)) signal_variance_failure();
  const double ka = p[0][0] * h / s;
  const double kr = p[1][0] * h / s;
  const double v = target - h0;
  x.a = x.a + ka * v;
  x.r = x.r + kr * v;
  const Matrix2 a{{{1.0 - ka * h, 0.0}, {-kr * h, 1.0}}};
  joseph_update(p, a, noise, ka, kr);
  return SignalUpdate{v, s};
}

SignalUpdate unscented_signal_update(State& x, Matrix2& p, double target, const ReferenceSignal& reference,
                                     const SequenceStateSpaceConfig& config) {
  const double alpha = config.sigma_point_alpha;
  const double w = alpha * alpha * (2.0 + config.sigma_point_kappa);
  const double wm0 = (w - 2.0) / w;
  const double wi = 1.0 / (2.0 * w);
  const double wc0 = wm0 + 1.0 - alpha * alpha + config.sigma_point_beta;

  const double pa = std::max(p[0][0], covariance_floor);
  const double laa = std::sqrt(w * pa);
  const double lra = p[1][0] / pa * laa;
  const double lrr = std::sqrt(std::max(w * p[1][1] - lra * lra, covariance_floor));

  const State sigma[5] = {{x.a, x.r}, {x.a + laa, x.r + lra}, {x.a, x.r + lrr}, {x.a - laa, x.r - lra}, {x.a, x.r - lrr}};
  double y[5];
  for (int i = 0; i < 5; ++i) y[i] = reference_signal_at(reference, sigma[i].a);
  const double mean = wm0 * y[0] + wi * (y[1] + y[2] + y[3] + y[4]);
  double spread = 0.0;
  for (int i = 1; i <= 4; ++i) spread += (y[i] - mean) * (y[i] - mean);
  const double centre = y[0] - mean;
  const double s = wc0 * (centre * centre) + wi * spread + config.signal_observation_variance;
  if (!std::isfinite(s) || !(s > 0.0)) signal_variance_failure();
  double ca = 0.0;
  double cr = 0.0;
  for (int i = 1; i <= 4; ++i) {
    ca += wi * (sigma[i].a - x.a) * (y[i] - mean);
    cr += wi * (sigma[i].r - x.r) * (y[i] - mean);
  }
  const double ka = ca / s;
  const double kr = cr / s;
  const double v = target - mean;
  x.a = x.a + ka * v;
  x.r = x.r + kr * v;
  p[0][0] = std::max(p[0][0] - s * (ka * ka), covariance_floor);
  p[1][1] = std::max(p[1][1] - s * (kr * kr), covariance_floor);
  const double off = ((p[0][1] - s * ka * kr) + (p[1][0] - s * kr * ka)) / 2.0;
  p[0][1] = off;
  p[1][0] = off;
  return SignalUpdate{v, s};
}

void rate_update(State& x, Matrix2& p, double z, double noise) {
  const double s = p[1][1] + noise;
  if (!std::isfinite(s) || !(s > 0.0)) core::throw_invalid_input("rate innovation variance must be finite and positive");
  const double ka = p[0][1] / s;
  const double kr = p[1][1] / s;
  const double v = z - x.r;
  x.a = x.a + ka * v;
  x.r = x.r + kr * v;
  const Matrix2 a{{{1.0, -ka}, {0.0, 1.0 - kr}}};
  joseph_update(p, a, noise, ka, kr);
}

void validate_state_space_inputs(const SequenceSeries& series, const ReferenceSignal& reference,
                     const SequenceStateSpaceConfig& config) {
  validate_sequence_series(series);
  validate_reference_signal(reference);
  validate_state_space_config(config);
}

// One pass over the rows; `unscented` switches the signal update, `keep_states` keeps the predicted
// and filtered moments the smoother needs.
FilterPass run_filter(const SequenceSeries& series, const ReferenceSignal& reference,
                      const SequenceStateSpaceConfig& config, bool unscented, bool keep_states) {
  const double lo = reference.axis.front();
  const double hi = reference.axis.back();
  const auto clamp_axis = [&](double v) { return std::min(std::max(v, lo), hi); };
  const std::size_t n = series.rows.size();

  FilterPass pass;
  pass.points.reserve(n);
  if (keep_states) {
    pass.predicted_states.reserve(n);
    pass.predicted_covariances.reserve(n);
    pass.filtered_states.reserve(n);
    pass.filtered_covariances.reserve(n);
  }
  const InitialSequenceAxis initial = initial_sequence_axis(series.rows.front(), reference);
  State x{clamp_axis(initial.axis), 0.0};
  Matrix2 p{{{config.initial_axis_variance, 0.0}, {0.0, config.initial_rate_variance}}};
  const double qa = config.axis_process_variance;
  const double qr = config.rate_process_variance;

  for (std::size_t t = 0; t < n; ++t) {
    const SequenceRow& row = series.rows[t];
    if (t >= 1) {
      const double dt = row.position - series.rows[t - 1].position;
      x.a = clamp_axis(x.a + x.r * dt);
      const Matrix2 before = p;
      p[0][0] = before[0][0] + dt * (before[0][1] + before[1][0]) + dt * dt * before[1][1] + qa;
      p[0][1] = before[0][1] + dt * before[1][1];
      p[1][0] = before[1][0] + dt * before[1][1];
      p[1][1] = before[1][1] + qr;
    }
    if (keep_states) {
      pass.predicted_states.push_back(x);
      pass.predicted_covariances.push_back(p);
    }
    SequenceStateSpacePoint point;
    if (row.target && !(t == 0 && initial.inferred)) {
      const SignalUpdate update = unscented
                                      ? unscented_signal_update(x, p, *row.target, reference, config)
                                      : extended_signal_update(x, p, *row.target, reference, config.signal_observation_variance);
      pass.log_likelihood -= 0.5 * (update.innovation * update.innovation / update.variance +
                                    std::log(two_pi * update.variance));
      point.innovation = update.innovation;
      point.innovation_variance = update.variance;
    }
    if (config.rate_observation_variance && row.auxiliary_rate) {
      rate_update(x, p, *row.auxiliary_rate, *config.rate_observation_variance);
    }
    x.a = clamp_axis(x.a);
    if (keep_states) {
      pass.filtered_states.push_back(x);
      pass.filtered_covariances.push_back(p);
    }
    point.row_id = row.row_id;
    point.position = row.position;
    point.observed = row.target;
    point.predicted_axis = x.a;
    point.predicted_rate = x.r;
    point.predicted_signal = reference_signal_at(reference, x.a);
    point.covariance = p;
    pass.points.push_back(std::move(point));
  }
  return pass;
}

// Rauch-Tung-Striebel backwards over the kept moments; rewrites the points' estimates.
void smooth_pass(FilterPass& pass, const SequenceSeries& series, const ReferenceSignal& reference) {
  const double lo = reference.axis.front();
  const double hi = reference.axis.back();
  const std::size_t n = pass.points.size();
  std::vector<State> smoothed_states(n);
  std::vector<Matrix2> smoothed_covariances(n);
  smoothed_states[n - 1] = pass.filtered_states[n - 1];
  smoothed_covariances[n - 1] = pass.filtered_covariances[n - 1];
  for (std::size_t t = n - 1; t-- > 0;) {
    const double dt = series.rows[t + 1].position - series.rows[t].position;
    const Matrix2& m = pass.predicted_covariances[t + 1];
    for (const auto& row : m) {
      for (const double v : row) {
        if (!std::isfinite(v)) core::throw_invalid_input("RTS predicted covariance must be finite");
      }
    }
    double s = 0.0;
    for (const auto& row : m) {
      for (const double v : row) s = std::max(s, std::abs(v));
    }
    const double maa = m[0][0] / s;
    const double mar = m[0][1] / s;
    const double mra = m[1][0] / s;
    const double mrr = m[1][1] / s;
    if (!(maa > 0.0) || !(mrr > 0.0) || !(std::abs(mar - mra) <= 1.4210854715202004e-14)) {
      core::throw_invalid_input("RTS predicted covariance must be symmetric positive definite");
    }
    const double d = maa * mrr - mar * mra;
    if (!std::isfinite(d) || !(d > 2.220446049250313e-16)) {
      core::throw_invalid_input("RTS predicted covariance must be positive definite and well-conditioned");
    }
    const double scale = s * s * d;
    const Matrix2 inverse{{{m[1][1] / scale, -m[0][1] / scale}, {-m[1][0] / scale, m[0][0] / scale}}};
    const Matrix2 transition_t{{{1.0, 0.0}, {dt, 1.0}}};
    const Matrix2 gain = multiply(multiply(pass.filtered_covariances[t], transition_t), inverse);

    const State& next = smoothed_states[t + 1];
    const State& predicted = pass.predicted_states[t + 1];
    const double da = next.a - predicted.a;
    const double dr = next.r - predicted.r;
    const State& filtered = pass.filtered_states[t];
    smoothed_states[t] = State{filtered.a + (gain[0][0] * da + gain[0][1] * dr),
                               filtered.r + (gain[1][0] * da + gain[1][1] * dr)};

    Matrix2 difference{};
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) difference[i][j] = smoothed_covariances[t + 1][i][j] - m[i][j];
    }
    const Matrix2 correction = multiply(multiply(gain, difference), transpose(gain));
    Matrix2 covariance{};
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) covariance[i][j] = pass.filtered_covariances[t][i][j] + correction[i][j];
    }
    symmetrize_and_floor(covariance);
    smoothed_covariances[t] = covariance;
  }
  for (std::size_t t = 0; t < n; ++t) {
    SequenceStateSpacePoint& point = pass.points[t];
    const double axis = std::min(std::max(smoothed_states[t].a, lo), hi);
    point.predicted_axis = axis;
    point.predicted_rate = smoothed_states[t].r;
    point.predicted_signal = reference_signal_at(reference, axis);
    point.covariance = smoothed_covariances[t];
  }
}

}  // namespace

SequenceStateSpaceResult sequence_state_space_filter(const SequenceSeries& series, const ReferenceSignal& reference,
                                                     const SequenceStateSpaceConfig& config, bool smooth) {
  validate_state_space_inputs(series, reference, config);
  FilterPass pass = run_filter(series, reference, config, false, smooth);
  if (smooth) smooth_pass(pass, series, reference);
  return SequenceStateSpaceResult{std::move(pass.points), pass.log_likelihood};
}

SequenceStateSpaceResult sequence_forward_ekf(const SequenceSeries& series, const ReferenceSignal& reference,
                                              const SequenceStateSpaceConfig& config) {
  return sequence_state_space_filter(series, reference, config, false);
}

SequenceStateSpaceResult sequence_rts_smoother(const SequenceSeries& series, const ReferenceSignal& reference,
                                               const SequenceStateSpaceConfig& config) {
  return sequence_state_space_filter(series, reference, config, true);
}

SequenceStateSpaceResult sequence_missing_target_continuation(const SequenceSeries& series,
                                                              const ReferenceSignal& reference,
                                                              const SequenceStateSpaceConfig& config) {
  SequenceStateSpaceResult filtered = sequence_state_space_filter(series, reference, config, false);
  const std::size_t known = validate_sequence_series(series);
  std::vector<SequenceStateSpacePoint> suffix(std::make_move_iterator(filtered.points.begin() + static_cast<std::ptrdiff_t>(known)),
                                              std::make_move_iterator(filtered.points.end()));
  return SequenceStateSpaceResult{std::move(suffix), 0.0};
}

SequenceStateSpaceResult sequence_ukf_reference(const SequenceSeries& series, const ReferenceSignal& reference,
                                                const SequenceStateSpaceConfig& config) {
  validate_state_space_inputs(series, reference, config);
  FilterPass pass = run_filter(series, reference, config, true, false);
  return SequenceStateSpaceResult{std::move(pass.points), pass.log_likelihood};
}

SequenceStateSpaceMethod parse_sequence_state_space_method(std::string_view method) {
  if (method == "ekf" || method == "forward_ekf") return SequenceStateSpaceMethod::Ekf;
  if (method == "ukf" || method == "ukf_reference") return SequenceStateSpaceMethod::Ukf;
  if (method == "rts" || method == "rts_smoother") return SequenceStateSpaceMethod::Rts;
  if (method == "continuation" || method == "missing_target_continuation") return SequenceStateSpaceMethod::Continuation;
  core::throw_invalid_input("unknown sequence state-space method " + detail::debug_quoted(method));
}

SequenceStateSpaceResult sequence_state_space(SequenceStateSpaceMethod method, const SequenceSeries& series,
                                              const ReferenceSignal& reference, const SequenceStateSpaceConfig& config) {
  switch (method) {
    case SequenceStateSpaceMethod::Ekf:
      return sequence_forward_ekf(series, reference, config);
    case SequenceStateSpaceMethod::Ukf:
      return sequence_ukf_reference(series, reference, config);
    case SequenceStateSpaceMethod::Rts:
      return sequence_rts_smoother(series, reference, config);
    case SequenceStateSpaceMethod::Continuation:
      return sequence_missing_target_continuation(series, reference, config);
  }
  throw std::logic_error("unknown sequence state-space method");
}

}  // namespace vantrel::forecasting
