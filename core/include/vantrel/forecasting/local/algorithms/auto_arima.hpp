#pragma once

// One ARIMA order for a whole panel: every order of a capped grid is fitted on the early part of
// every series and scored on its last rows by the pooled mean squared error; orders whose fitted
// polynomials are not all stationary and invertible are left out of the ranking.

#include <cstdint>
#include <vector>

#include "vantrel/forecasting/local/algorithms/arima.hpp"
#include "vantrel/forecasting/local/series_values.hpp"

namespace vantrel::forecasting {

struct AutoArimaScore {
  std::uint64_t p = 0;
  std::uint64_t d = 0;
  std::uint64_t q = 0;
  double mse = 0.0;
  bool ar_stable = true;
  bool ma_invertible = true;
  bool stable = true;

  friend bool operator==(const AutoArimaScore&, const AutoArimaScore&) = default;
};

struct AutoArimaSelection {
  std::vector<AutoArimaScore> scores;  // sorted by (d, p, q)
  std::vector<ArimaOrder> ranked;      // stable orders by mse, then p, d, q
};

// The candidate orders, each capped to what the shortest truncated series supports, without
// duplicates, in (p, d, q) order; `training_length` is the shortest series minus the holdout.
std::vector<ArimaOrder> auto_arima_candidates(std::uint64_t max_p, std::uint64_t max_d, std::uint64_t max_q,
                                              std::uint64_t training_length);

AutoArimaSelection select_auto_arima(const SeriesValues& series, std::uint64_t max_p, std::uint64_t max_d,
                                     std::uint64_t max_q);

}  // namespace vantrel::forecasting
