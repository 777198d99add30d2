#include "vantrel/forecasting/local/algorithms/auto_ets.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "forecasting/local/algorithms/ets_kernels.hpp"
#include "forecasting/local/algorithms/pooled_scores.hpp"
#include "forecasting/local/algorithms/total_order.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

constexpr const char* kAutoEtsModel = "auto_ets";
// Candidates whose recursions run side by side on one series.
constexpr std::size_t kLanes = 4;

struct EtsGridCandidate {
  AutoEtsCandidate parameters;
  detail::EtsSmoothing smoothing;
};

std::vector<EtsGridCandidate> build_candidates(const AutoEtsGrids& grids, bool seasonal) {
  std::vector<EtsGridCandidate> out;
  out.reserve(grids.alpha.size() * grids.beta.size() * grids.gamma.size() * grids.damping_phi.size());
  for (double alpha : grids.alpha) {
    for (double beta : grids.beta) {
      for (const std::optional<double>& gamma : grids.gamma) {
        for (double phi : grids.damping_phi) {
          EtsGridCandidate c;
          c.parameters = AutoEtsCandidate{gamma, alpha, beta, phi};
          c.smoothing = detail::EtsSmoothing{alpha, beta, gamma.value_or(0.0), phi, gamma.has_value() && seasonal};
          out.push_back(c);
        }
      }
    }
  }
  return out;
}

// Ranking: mse, then alpha, beta, damping_phi, then gamma (absent first), all by total order.
bool ranks_before(const AutoEtsScore& a, const AutoEtsScore& b) {
  using detail::total_order_compare;
  if (int c = total_order_compare(a.mse, b.mse)) return c < 0;
  if (int c = total_order_compare(a.alpha, b.alpha)) return c < 0;
  if (int c = total_order_compare(a.beta, b.beta)) return c < 0;
  if (int c = total_order_compare(a.damping_phi, b.damping_phi)) return c < 0;
  if (a.gamma.has_value() != b.gamma.has_value()) return !a.gamma.has_value();
  if (a.gamma && b.gamma) return total_order_compare(*a.gamma, *b.gamma) < 0;
  return false;
}

}  // namespace

AutoEtsSelection select_auto_ets(const SeriesValues& series, std::optional<std::uint64_t> season_length,
                                 const AutoEtsGrids& grids) {
  std::uint64_t required = 2;
  if (season_length) {
    if (*season_length >= (std::uint64_t{1} << 63)) {
      throw_invalid_input("auto_ets seasonal history requirement overflowed the unsigned 64-bit range");
    }
    required = 2 * *season_length;
  }
  const std::size_t w = real_holdout_length(series, required, kAutoEtsModel);
  const std::size_t m = static_cast<std::size_t>(season_length.value_or(0));
  const std::vector<EtsGridCandidate> candidates = build_candidates(grids, m > 0);

  const detail::PooledScores<detail::SquaredErrorScore> pooled = detail::pool_candidate_scores<detail::SquaredErrorScore>(
      series.size(), candidates.size(), [&](std::size_t s, detail::SeriesCandidateScores<detail::SquaredErrorScore>& scores) {
        const std::span<const double> y = series.values(s);
        const std::string& id = series.id(s);
        const std::size_t n = y.size();
        if (w >= 1 && n < w) throw_invalid_input("series " + id + " does not have enough rows for auto_ets validation");
        const std::span<const double> train = y.first(n - w);
        detail::check_ets_history(id, train.size(), m);
        std::vector<double> initial_season(m);
        const detail::EtsState initial = detail::ets_initial_state(train, m, initial_season);
        const std::span<const double> holdout = y.subspan(n - w);
        // Candidates run kLanes at a time; a short last group repeats its last candidate.
        std::vector<double> seasons(kLanes * m);
        for (std::size_t first = 0; first < scores.size(); first += kLanes) {
          const std::size_t used = std::min(kLanes, scores.size() - first);
          const detail::EtsSmoothing* smoothing[kLanes];
          detail::EtsState state[kLanes];
          double residual_sse[kLanes] = {};
          for (std::size_t k = 0; k < kLanes; ++k) {
            smoothing[k] = &candidates[scores.begin + first + std::min(k, used - 1)].smoothing;
            state[k] = initial;
            std::copy(initial_season.begin(), initial_season.end(), seasons.begin() + static_cast<std::ptrdiff_t>(k * m));
          }
          detail::ets_recursion_lanes<kLanes>(train, smoothing, state, seasons.data(), m, w == 0 ? residual_sse : nullptr);
          for (std::size_t k = 0; k < used; ++k) {
            const std::size_t c = scores.begin + first + k;
            if (w == 0) {
              scores.scores[first + k] = {residual_sse[k], train.size() - 1};
              continue;
            }
            const std::span<const double> season(seasons.data() + k * m, m);
            double sse = 0.0;
            for (std::size_t h = 1; h <= w; ++h) {
              const double error = detail::ets_forecast(state[k], smoothing[k]->phi, season, train.size(), h) - holdout[h - 1];
              sse += error * error;
            }
            if (!std::isfinite(sse)) {
              scores.fail(c, std::make_exception_ptr(core::ModelError::invalid_input(
                                 "series " + id + " auto_ets validation error must be finite")));
              return;
            }
            scores.scores[first + k] = {sse, w};
          }
        }
      });

  AutoEtsSelection out;
  out.validation_window = w;
  out.scores.reserve(candidates.size());
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (c == pooled.failed_candidate) std::rethrow_exception(pooled.failure);
    if (pooled.totals[c].count == 0) throw_invalid_input("auto_ets validation produced no held-out forecasts");
    const double mse = pooled.totals[c].sse / static_cast<double>(pooled.totals[c].count);
    if (!std::isfinite(mse)) throw_invalid_input("auto_ets validation MSE must be finite");
    const AutoEtsCandidate& p = candidates[c].parameters;
    out.scores.push_back(AutoEtsScore{p.gamma, p.alpha, p.beta, p.damping_phi, mse});
  }
  if (out.scores.empty()) throw_invalid_input("auto_ets candidate grid must not be empty");
  std::size_t best = 0;
  for (std::size_t c = 1; c < out.scores.size(); ++c) {
    if (ranks_before(out.scores[c], out.scores[best])) best = c;
  }
  out.selected = candidates[best].parameters;
  return out;
}

}  // namespace vantrel::forecasting
