#include "vantrel/prob/scores/calibration_report.hpp"

#include <cmath>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "vantrel/core/metrics/interval_scores.hpp"
#include "vantrel/prob/validation.hpp"

namespace vantrel::prob {

namespace {

// The bounds and actual values of the given rows, in row order.
struct GroupRows {
  std::vector<double> actual, lower, upper;

  GroupRows(const std::vector<std::size_t>& rows, std::span<const double> a, std::span<const double> l,
            std::span<const double> u) {
    actual.reserve(rows.size());
    lower.reserve(rows.size());
    upper.reserve(rows.size());
    for (const std::size_t r : rows) {
      actual.push_back(a[r]);
      lower.push_back(l[r]);
      upper.push_back(u[r]);
    }
  }
};

}  // namespace

BenchmarkCalibrationReport benchmark_calibration_report(std::span<const double> actual, std::span<const double> lower,
                                                        std::span<const double> upper,
                                                        std::span<const std::uint64_t> horizons,
                                                        std::span<const std::string> spatial_blocks,
                                                        std::optional<double> residual_morans_i_after_calibration) {
  check_paired_values(actual, "actual", lower, "lower");
  check_paired_values(actual, "actual", upper, "upper");
  const std::size_t n = actual.size();
  if (horizons.size() != n) detail::fail("horizons length must match actual length");
  if (spatial_blocks.size() != n) detail::fail("spatial_blocks length must match actual length");
  if (residual_morans_i_after_calibration && !std::isfinite(*residual_morans_i_after_calibration)) {
    detail::fail("residual_morans_i_after_calibration must be finite when provided");
  }

  std::map<std::uint64_t, std::vector<std::size_t>> by_horizon;
  std::map<std::string_view, std::vector<std::size_t>> by_block;
  for (std::size_t i = 0; i < n; ++i) {
    by_horizon[horizons[i]].push_back(i);
    by_block[spatial_blocks[i]].push_back(i);
  }

  BenchmarkCalibrationReport report;
  // The boosting engine's interval metrics are the per-group scores; every row lies in one horizon
  // group, so bounds in the wrong order are reported here, in ascending horizon order.
  for (const auto& [horizon, rows] : by_horizon) {
    const GroupRows group(rows, actual, lower, upper);
    report.coverage_by_horizon.emplace(
        horizon, detail::from_core([&] { return core::compute_interval_coverage(group.actual, group.lower, group.upper); }));
    report.width_by_horizon.emplace(
        horizon, detail::from_core([&] { return core::compute_mean_interval_width(group.lower, group.upper); }));
  }
  for (const auto& [block, rows] : by_block) {
    const GroupRows group(rows, actual, lower, upper);
    report.coverage_by_spatial_block.emplace(
        std::string(block),
        detail::from_core([&] { return core::compute_interval_coverage(group.actual, group.lower, group.upper); }));
  }
  report.residual_morans_i_after_calibration = residual_morans_i_after_calibration;
  return report;
}

}  // namespace vantrel::prob
