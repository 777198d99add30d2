#include "vantrel/forecasting/local/algorithms/auto_arima.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "forecasting/local/algorithms/arima_kernels.hpp"
#include "forecasting/local/algorithms/pooled_scores.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/local/ranking.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

// What one order pools over the series: the holdout errors, the root tests of the truncated fits
// and those of the full-history fits.
struct ArimaOrderScore {
  double sse = 0.0;
  std::uint64_t count = 0;
  bool ar_stable = true;
  bool ma_invertible = true;
  bool full_ar_stable = true;
  bool full_ma_invertible = true;
  void merge(const ArimaOrderScore& o) {
    sse += o.sse;
    count += o.count;
    ar_stable = ar_stable && o.ar_stable;
    ma_invertible = ma_invertible && o.ma_invertible;
    full_ar_stable = full_ar_stable && o.full_ar_stable;
    full_ma_invertible = full_ma_invertible && o.full_ma_invertible;
  }
};

// Each order is two pooled "candidates": 2k its truncated validation, 2k + 1 its full-history fit,
// so that a failure of the validation ranks before one of the full fit of the same order.
constexpr std::size_t kStagesPerOrder = 2;

}  // namespace

std::vector<ArimaOrder> auto_arima_candidates(std::uint64_t max_p, std::uint64_t max_d, std::uint64_t max_q,
                                              std::uint64_t training_length) {
  std::vector<ArimaOrder> orders;
  const std::uint64_t m = training_length;
  for (std::uint64_t d = 0; d <= max_d; ++d) {
    const std::uint64_t d_capped = std::min({d, m == 0 ? 0 : m - 1, kArimaMaxDifferences});
    const std::uint64_t room = m > d_capped ? m - d_capped - 1 : 0;
    const std::uint64_t lag_limit = std::min<std::uint64_t>(room, kArimaMaxLag);
    for (std::uint64_t p = 0; p <= max_p; ++p) {
      for (std::uint64_t q = 0; q <= max_q; ++q) {
        orders.push_back(ArimaOrder{std::min(p, lag_limit), d_capped, std::min(q, lag_limit)});
      }
    }
  }
  const auto key = [](const ArimaOrder& o) { return std::tuple(o.p, o.d, o.q); };
  std::sort(orders.begin(), orders.end(), [&](const ArimaOrder& a, const ArimaOrder& b) { return key(a) < key(b); });
  orders.erase(std::unique(orders.begin(), orders.end()), orders.end());
  return orders;
}

AutoArimaSelection select_auto_arima(const SeriesValues& series, std::uint64_t max_p, std::uint64_t max_d,
                                     std::uint64_t max_q) {
  const std::uint64_t n_min = series.shortest();
  if (series.empty() || n_min < 2) throw_invalid_input("auto_arima requires at least two rows per series for a real holdout");
  const std::uint64_t h = n_min < 5 ? 1 : std::min<std::uint64_t>(n_min / 5, 8);
  const std::vector<ArimaOrder> orders = auto_arima_candidates(max_p, max_d, max_q, n_min - h);
  if (h == 0) throw_invalid_input("auto_arima validation_window must be positive");

  using Pooled = detail::PooledScores<ArimaOrderScore>;
  const Pooled pooled = detail::pool_candidate_scores<ArimaOrderScore>(
      series.size(), orders.size() * kStagesPerOrder,
      [&](std::size_t s, detail::SeriesCandidateScores<ArimaOrderScore>& scores) {
        detail::ArimaScratch scratch;
        const std::span<const double> y = series.values(s);
        const std::string& id = series.id(s);
        for (std::size_t k = 0; k < scores.size(); ++k) {
          const std::size_t stage = scores.begin + k;
          const ArimaOrder order = orders[stage / kStagesPerOrder];
          ArimaOrderScore& score = scores.scores[k];
          try {
            if (stage % kStagesPerOrder == 0) {
              if (y.size() <= h) throw_invalid_input("series " + id + " does not have enough rows for auto_arima validation");
              const std::span<const double> train = y.first(y.size() - h);
              const std::span<const double> holdout = y.subspan(y.size() - h);
              const detail::ArimaCoefficients c = detail::arima_estimate(id, train, order, scratch);
              const std::size_t d = static_cast<std::size_t>(order.d);
              detail::arima_forecast(c, scratch.w, scratch.residuals, detail::arima_last_levels(train, d), d,
                                     static_cast<std::size_t>(h), [&](std::size_t step, double mean) {
                                       const double error = mean - holdout[step];
                                       score.sse += error * error;
                                     });
              score.count = h;
              score.ar_stable = ar_polynomial_is_stationary(c.ar_span());
              score.ma_invertible = ma_polynomial_is_invertible(c.ma_span());
            } else {
              const detail::ArimaCoefficients c = detail::arima_estimate(id, y, order, scratch);
              score.full_ar_stable = ar_polynomial_is_stationary(c.ar_span());
              score.full_ma_invertible = ma_polynomial_is_invertible(c.ma_span());
            }
          } catch (const core::ModelError&) {
            scores.fail(stage, std::current_exception());
            return;
          }
        }
      });

  AutoArimaSelection out;
  out.scores.reserve(orders.size());
  for (std::size_t o = 0; o < orders.size(); ++o) {
    const ArimaOrderScore& validation = pooled.totals[o * kStagesPerOrder];
    const ArimaOrderScore& full = pooled.totals[o * kStagesPerOrder + 1];
    if (pooled.failed_candidate == o * kStagesPerOrder) std::rethrow_exception(pooled.failure);
    if (validation.count == 0) throw_invalid_input("auto_arima validation produced no held-out forecasts");
    const double mse = validation.sse / static_cast<double>(validation.count);
    if (!std::isfinite(mse)) throw_invalid_input("auto_arima validation MSE must be finite");
    if (pooled.failed_candidate == o * kStagesPerOrder + 1) std::rethrow_exception(pooled.failure);
    AutoArimaScore score;
    score.p = orders[o].p;
    score.d = orders[o].d;
    score.q = orders[o].q;
    score.mse = mse;
    score.ar_stable = validation.ar_stable && full.full_ar_stable;
    score.ma_invertible = validation.ma_invertible && full.full_ma_invertible;
    score.stable = score.ar_stable && score.ma_invertible;
    out.scores.push_back(score);
  }
  std::vector<ArimaCandidate> ranked;
  for (const AutoArimaScore& score : out.scores) {
    if (score.stable) ranked.push_back(ArimaCandidate{score.mse, score.p, score.d, score.q});
  }
  sort_arima_candidates(ranked);
  for (const ArimaCandidate& c : ranked) out.ranked.push_back(ArimaOrder{c.p, c.d, c.q});
  std::stable_sort(out.scores.begin(), out.scores.end(), [](const AutoArimaScore& a, const AutoArimaScore& b) {
    return std::tuple(a.d, a.p, a.q) < std::tuple(b.d, b.p, b.q);
  });
  return out;
}

}  // namespace vantrel::forecasting
