#include "vantrel/prob/validation.hpp"

#include <bit>
#include <cstdint>
#include <string>

#include "failure.hpp"
#include "vantrel/core/metrics/interval_scores.hpp"

namespace vantrel::prob {

namespace {

// Finite exactly when the exponent field is not all ones.
bool finite_bits(double value) noexcept {
  constexpr std::uint64_t exponent = std::uint64_t{0x7ff} << 52;
  return (std::bit_cast<std::uint64_t>(value) & exponent) != exponent;
}

}  // namespace

bool in_open_unit_interval(double value) noexcept { return value > 0.0 && value < 1.0; }

void check_finite_values(std::span<const double> values, std::string_view name) {
  for (const double v : values) {
    if (!finite_bits(v)) detail::fail(std::string(name) + " must contain only finite values");
  }
}

void check_paired_values(std::span<const double> first, std::string_view first_name,
                         std::span<const double> second, std::string_view second_name) {
  // The boosting metrics run the same check with the same sentences.
  detail::from_core([&] { core::validate_paired_values(first, first_name, second, second_name); });
}

void check_alpha(double alpha) {
  if (!in_open_unit_interval(alpha)) detail::fail("alpha must be finite and in (0, 1)");
}

void check_quantile_rows(std::span<const double> actual, std::span<const double> quantiles, RowsView predictions) {
  if (actual.empty()) detail::fail("actual must contain at least one value");
  if (predictions.size() != actual.size()) detail::fail("actual and predictions must have the same row count");
  for (const double level : quantiles) check_alpha(level);
  for (std::size_t i = 0; i < predictions.size(); ++i) {
    const std::span<const double> row = predictions[i];
    if (row.size() != quantiles.size()) detail::fail("each prediction row must match quantiles length");
    check_finite_values(row, "prediction row");
  }
  check_finite_values(actual, "actual");
}

void check_split_layout(const ConformalSplitLayout& layout) {
  if (layout.train_end_exclusive == 0) detail::fail("training split must contain at least one row");
  if (layout.train_end_exclusive > layout.calibration_start) {
    detail::fail("training rows must end before calibration rows start");
  }
  if (layout.calibration_start >= layout.calibration_end_exclusive) {
    detail::fail("calibration split must contain at least one row");
  }
  if (layout.calibration_end_exclusive > layout.test_start) {
    detail::fail("calibration rows must end before test rows start");
  }
}

double check_sample_weights(std::span<const double> anchor, std::span<const double> weights,
                            std::string_view anchor_name) {
  check_paired_values(anchor, anchor_name, weights, "sample_weight");
  for (const double w : weights) {
    if (w < 0.0) detail::fail("sample_weight must be nonnegative");
  }
  double total = 0.0;
  for (const double w : weights) total += w;
  if (!(total > 0.0)) detail::fail("sample_weight must contain at least one positive value");
  return total;
}

}  // namespace vantrel::prob
