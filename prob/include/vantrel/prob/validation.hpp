#pragma once

// The input checks every scoring engine runs before it computes anything. Their order and their
// sentences are part of each engine's contract; each throws ProbError at its first failure.

#include <cstdint>
#include <span>
#include <string_view>

#include "vantrel/prob/rows.hpp"

namespace vantrel::prob {

// A time-ordered split of rows: training rows [0, train_end_exclusive), calibration rows
// [calibration_start, calibration_end_exclusive), test rows from test_start on. Only the order of
// the positions is checked; they are never compared with the length of a list.
struct ConformalSplitLayout {
  std::uint64_t train_end_exclusive = 0;
  std::uint64_t calibration_start = 0;
  std::uint64_t calibration_end_exclusive = 0;
  std::uint64_t test_start = 0;

  friend bool operator==(const ConformalSplitLayout&, const ConformalSplitLayout&) = default;
};

// 0 < value < 1: NaN, infinities, both zeros and 1 fail; positive subnormals pass.
bool in_open_unit_interval(double value) noexcept;

// "{name} must contain only finite values" at the first NaN or infinity; an empty list passes.
void check_finite_values(std::span<const double> values, std::string_view name);

// Finite first list, finite second list, then "{} and {} must have the same length" and
// "{} and {} must contain at least one value" (first name, then second).
void check_paired_values(std::span<const double> first, std::string_view first_name,
                         std::span<const double> second, std::string_view second_name);

// "alpha must be finite and in (0, 1)" unless 0 < alpha < 1.
void check_alpha(double alpha);

// The check of quantile forecasts (one prediction row per actual value, one value per level):
// at least one actual value, equal row counts, every level in (0, 1), each row's length then its
// values, and last the actual values. Levels need not be sorted, nor rows increasing.
void check_quantile_rows(std::span<const double> actual, std::span<const double> quantiles, RowsView predictions);

// The ordering of the four positions (training not empty and ending before calibration starts,
// calibration not empty and ending before the test rows start).
void check_split_layout(const ConformalSplitLayout& layout);

// Per-row weights against their anchor list: the pair check (anchor name, "sample_weight"), no
// negative weight, and a positive sum, which is returned (the sum in row order from zero).
double check_sample_weights(std::span<const double> anchor, std::span<const double> weights,
                            std::string_view anchor_name);

}  // namespace vantrel::prob
