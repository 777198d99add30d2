#include "vantrel/prob/flow/prediction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "failure.hpp"
#include "parallel.hpp"
#include "scenario_hash.hpp"
#include "sizes.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/prob/flow/fit.hpp"
#include "vantrel/prob/scores/distribution_scores.hpp"
#include "vantrel/prob/scores/point_scores.hpp"
#include "vantrel/prob/validation.hpp"

namespace vantrel::prob {

namespace {

constexpr double log_two_pi = 1.8378770664093453;

// 0.5513·logit(p) clamped to [−4, 4]; a NaN (a level outside [0, 1]) passes unchanged.
double quantile_z(double level) {
  const double z = 0.5513 * std::log(level / (1.0 - level));
  if (z > 4.0) return 4.0;
  if (z < -4.0) return -4.0;
  return z;
}

double mean_of(std::size_t n, const auto& value) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += value(i);
  return sum / static_cast<double>(n);
}

// The first level within 1e-12 of one half, else the middle column.
std::size_t median_column(std::span<const double> levels) {
  for (std::size_t k = 0; k < levels.size(); ++k) {
    if (std::fabs(levels[k] - 0.5) < 1e-12) return k;
  }
  return levels.size() / 2;
}

std::vector<double> column(const Matrix& matrix, std::size_t c) {
  std::vector<double> out(matrix.rows);
  for (std::size_t r = 0; r < matrix.rows; ++r) out[r] = matrix.at(r, c);
  return out;
}

void add_scores(const ConditionalFlowDistributionHead& head, const ConditionalFlowPrediction& p,
                std::span<const double> actual, std::map<std::string, double>& metrics) {
  const std::size_t n = actual.size();
  const std::size_t m = head.quantiles.size();
  const std::string_view backend = head.backend.selected;
  metrics["log_likelihood_mean"] = mean_of(n, [&](std::size_t i) { return p.log_likelihood[i]; });
  metrics["crps"] = crps_from_quantiles(actual, head.quantiles,
                                        RowsView(p.marginal_quantiles.values, n, m), backend);
  const std::size_t median = median_column(head.quantiles);
  metrics["pinball_median"] =
      weighted_pinball_loss(actual, column(p.marginal_quantiles, median), head.quantiles[median], backend);
  const std::vector<double> lower = column(p.marginal_quantiles, 0);
  const std::vector<double> upper = column(p.marginal_quantiles, m - 1);
  const IntervalCoverage interval = prob_interval_coverage(actual, lower, upper, backend);
  metrics["interval_coverage"] = interval.coverage;
  metrics["interval_width"] = interval.width;

  double actual_total = 0.0;
  for (const double a : actual) actual_total += a;
  const std::size_t paths = p.joint_scenario_paths.rows;
  std::size_t reaching = 0;
  for (std::size_t j = 0; j < paths; ++j) {
    double path_total = 0.0;
    for (const double v : p.joint_scenario_paths.row(j)) path_total += v;
    if (path_total >= actual_total) ++reaching;
  }
  metrics["joint_path_calibration"] = paths == 0 ? 0.0 : static_cast<double>(reaching) / static_cast<double>(paths);
  std::size_t above = 0;
  for (std::size_t i = 0; i < n; ++i) above += actual[i] > upper[i] ? 1 : 0;
  metrics["tail_event_calibration"] = static_cast<double>(above) / static_cast<double>(n);
}

}  // namespace

ConditionalFlowPrediction build_flow_prediction(const ConditionalFlowDistributionHead& head,
                                                std::span<const double> location, std::span<const double> raw_scale,
                                                std::optional<std::span<const double>> actual) {
  if (location.empty() || raw_scale.size() != location.size()) {
    detail::fail("location and raw_scale must be non-empty and have equal length");
  }
  const auto finite = [](double v) { return std::isfinite(v); };
  if (!std::all_of(location.begin(), location.end(), finite) || !std::all_of(raw_scale.begin(), raw_scale.end(), finite)) {
    detail::fail("location and raw_scale must be finite");
  }
  if (actual) check_paired_values(*actual, "actual", location, "location");
  const std::size_t n = location.size();
  const std::size_t m = head.quantiles.size();
  // The tail summaries read every row's first and last quantile; nothing computed before them can
  // fail, so a head without levels is refused before anything is allocated.
  if (m == 0) detail::fail("quantile index is out of bounds");
  // The samples are held twice, per row and per path.
  const auto samples_per_row = static_cast<std::size_t>(head.sample_count);
  if (!detail::allocatable_count({2, n, samples_per_row}, sizeof(double))) {
    detail::fail("sample_count is too large for the number of hidden rows");
  }
  accel::require_capacity("sample_count " + std::to_string(head.sample_count), {2, n, samples_per_row},
                          sizeof(double));

  std::vector<double> scale(n);
  for (std::size_t i = 0; i < n; ++i) scale[i] = std::max(std::exp(raw_scale[i]), 1e-6) * head.residual_scale;

  ConditionalFlowPrediction p;
  p.samples = Matrix(n, samples_per_row);
  detail::parallel_for_each(n, 64, [&](std::size_t i) {
    const std::span<double> row = p.samples.row(i);
    for (std::size_t j = 0; j < samples_per_row; ++j) {
      const double u = static_cast<double>(detail::scenario_bucket(i, j)) / 10000.0;
      row[j] = ((u - 0.5) + (u - 0.5)) * scale[i] + location[i];
    }
  });

  std::vector<double> z(m);
  for (std::size_t k = 0; k < m; ++k) z[k] = quantile_z(head.quantiles[k]);
  p.marginal_quantiles = Matrix(n, m);
  detail::parallel_for_each(n, 256, [&](std::size_t i) {
    const std::span<double> row = p.marginal_quantiles.row(i);
    for (std::size_t k = 0; k < m; ++k) row[k] = z[k] * scale[i] + location[i];
  });

  p.joint_scenario_paths = Matrix(samples_per_row, n);
  detail::parallel_for_each(samples_per_row, 64, [&](std::size_t j) {
    const std::span<double> path = p.joint_scenario_paths.row(j);
    for (std::size_t i = 0; i < n; ++i) path[i] = p.samples.at(i, j);
  });

  p.log_likelihood.assign(n, 0.0);
  if (actual) {
    detail::parallel_for_each(n, 1024, [&](std::size_t i) {
      const double variance = scale[i] * scale[i];
      const double error = (*actual)[i] - location[i];
      p.log_likelihood[i] = -0.5 * ((std::log(variance) + (error * error) / variance) + log_two_pi);
    });
  }

  p.tail_risk_metrics["p05_mean"] = mean_of(n, [&](std::size_t i) { return p.marginal_quantiles.at(i, 0); });
  p.tail_risk_metrics["p95_mean"] = mean_of(n, [&](std::size_t i) { return p.marginal_quantiles.at(i, m - 1); });
  p.tail_risk_metrics["expected_shortfall_low"] = mean_of(n, [&](std::size_t i) {
    double lowest = std::numeric_limits<double>::infinity();
    for (const double v : p.samples.row(i)) {
      if (v < lowest) lowest = v;
    }
    return lowest;
  });
  if (actual) add_scores(head, p, *actual, p.metrics);
  return p;
}

ConditionalFlowPrediction predict_conditional_flow_head(const ConditionalFlowDistributionHead& head, RowsView hidden,
                                                        std::optional<std::span<const double>> actual) {
  if (hidden.empty()) detail::fail("hidden must contain at least one row");
  if (actual) {
    const std::vector<double> zeros(hidden.size(), 0.0);
    check_paired_values(*actual, "actual", zeros, "hidden");
  }
  const std::vector<double> location = predict_linear_head(hidden, head.location_weights, head.backend);
  const std::vector<double> raw_scale = predict_linear_head(hidden, head.scale_weights, head.backend);
  return build_flow_prediction(head, location, raw_scale, actual);
}

std::string predict_conditional_flow_json(std::string_view artifact_json, RowsView hidden,
                                          std::optional<std::span<const double>> actual) {
  const ConditionalFlowDistributionHead head = read_conditional_flow_head(artifact_json);
  return conditional_flow_prediction_json(predict_conditional_flow_head(head, hidden, actual));
}

}  // namespace vantrel::prob
