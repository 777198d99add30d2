#include "vantrel/forecasting/local/algorithms/kalman_selection.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "forecasting/indexed_tasks.hpp"
#include "forecasting/local/algorithms/kalman_forecast_steps.hpp"
#include "forecasting/reservation.hpp"
#include "forecasting/local/algorithms/kalman_series_errors.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/local/ranking.hpp"

namespace vantrel::forecasting {

using core::ModelError;
using core::throw_invalid_input;

namespace {

// Series are scored in fixed chunks whose totals are added in chunk order, so a score does not depend
// on the number of threads.
constexpr std::size_t kSeriesPerChunk = 32;

void add_holdout_point(KalmanHoldoutTotals& totals, double observed, const KalmanForecastPoint& point) {
  const double e = observed - point.mean;
  if (!std::isfinite(e) || !(point.variance > 0.0) || !std::isfinite(point.variance)) {
    throw_invalid_input("kalman validation residual and forecast variance must be finite with positive variance");
  }
  totals.squared_error_sum += e * e;
  totals.negative_log_likelihood_sum += 0.5 * (e * e / point.variance + (std::log(point.variance) + kalman_ln_two_pi));
}

KalmanHoldoutTotals in_sample_totals(const KalmanDiagnostics& diagnostics) {
  return {diagnostics.mse, std::max(-diagnostics.log_likelihood, 0.0), 1};
}

void add_totals(KalmanHoldoutTotals& into, const KalmanHoldoutTotals& part) {
  into.squared_error_sum += part.squared_error_sum;
  into.negative_log_likelihood_sum += part.negative_log_likelihood_sum;
  into.count += part.count;
}

// What differs between the two searches.
struct TrendSearch {
  using Variances = KalmanVariances;
  using Score = KalmanValidationScore;
  static constexpr std::string_view model_name = auto_kalman_model_name;

  static void validate(const Variances& v) { validate_kalman_variances(v); }
  static KalmanHoldoutTotals on_series(const Variances& v, std::optional<std::size_t> window, std::string_view id,
                                       std::span<const double> targets) {
    return validate_kalman_candidate_on_series(v, window, id, targets);
  }
  static Score score(const Variances& v, double mse, double nll) {
    return {v.level_process_variance, v.trend_process_variance, v.observation_variance, mse, nll};
  }
  static std::size_t winner(std::span<const Score> scores) {
    std::vector<KalmanCandidate> ranked;
    ranked.reserve(scores.size());
    for (const Score& s : scores) {
      ranked.push_back({s.level_process_variance, s.trend_process_variance, s.observation_variance, s.mse,
                        s.negative_log_likelihood});
    }
    return select_min_kalman_candidate(ranked);
  }
};

struct LocalLevelSearch {
  using Variances = LocalLevelKalmanVariances;
  using Score = LocalLevelKalmanValidationScore;
  static constexpr std::string_view model_name = auto_local_level_kalman_model_name;

  static void validate(const Variances& v) {
    validate_local_level_kalman_variances(v.level_process_variance, v.observation_variance);
  }
  static KalmanHoldoutTotals on_series(const Variances& v, std::optional<std::size_t> window, std::string_view id,
                                       std::span<const double> targets) {
    return validate_local_level_kalman_candidate_on_series(v, window, id, targets);
  }
  static Score score(const Variances& v, double mse, double nll) {
    return {v.level_process_variance, v.observation_variance, mse, nll};
  }
  static std::size_t winner(std::span<const Score> scores) {
    std::vector<LocalLevelCandidate> ranked;
    ranked.reserve(scores.size());
    for (const Score& s : scores) {
      ranked.push_back({s.level_process_variance, s.observation_variance, s.mse, s.negative_log_likelihood});
    }
    return select_min_local_level_candidate(ranked);
  }
};

std::size_t series_chunks(const SeriesValues& series) {
  return std::max<std::size_t>((series.size() + kSeriesPerChunk - 1) / kSeriesPerChunk, 1);
}

// What scoring one candidate holds: the totals of each chunk of series.
std::size_t chunk_totals_bytes(const SeriesValues& series) {
  return detail::checked_product(series_chunks(series), sizeof(KalmanHoldoutTotals));
}

// Scores every candidate over every series. Tasks are (candidate, chunk of series); the failure
// reported is the one a loop over candidates, then series, would meet first.
template <class Search>
std::vector<typename Search::Score> score_candidates(std::span<const typename Search::Variances> candidates,
                                                     const SeriesValues& series,
                                                     std::optional<std::size_t> window) {
  const std::size_t chunks = series_chunks(series);
  const std::size_t task_count = detail::checked_product(candidates.size(), chunks);
  std::vector<KalmanHoldoutTotals> chunk_totals(task_count);
  const auto failure = detail::run_indexed_tasks_collect(task_count, [&](std::size_t task) {
    const std::size_t c = task / chunks;
    const std::size_t chunk = task % chunks;
    const auto& variances = candidates[c];
    if (chunk == 0) Search::validate(variances);
    KalmanHoldoutTotals totals;
    const std::size_t end = std::min(series.size(), (chunk + 1) * kSeriesPerChunk);
    for (std::size_t s = chunk * kSeriesPerChunk; s < end; ++s) {
      add_totals(totals, Search::on_series(variances, window, series.id(s), series.values(s)));
    }
    chunk_totals[task] = totals;
  });
  std::vector<typename Search::Score> scores;
  scores.reserve(candidates.size());
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (failure && failure->index < (c + 1) * chunks) std::rethrow_exception(failure->error);
    KalmanHoldoutTotals totals;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) add_totals(totals, chunk_totals[c * chunks + chunk]);
    if (totals.count == 0) {
      throw_invalid_input(std::string(Search::model_name) + " validation requires at least one held-out observation");
    }
    const double count = static_cast<double>(totals.count);
    const double mse = totals.squared_error_sum / count;
    const double nll = totals.negative_log_likelihood_sum / count;
    if (!std::isfinite(mse) || !std::isfinite(nll)) {
      throw_invalid_input(std::string(Search::model_name) + " validation score must be finite");
    }
    scores.push_back(Search::score(candidates[c], mse, nll));
  }
  return scores;
}

// The smallest (negative log-likelihood, mse, variances...) in grid order; the earliest on equality.
template <class Search>
std::size_t winner_of(const std::vector<typename Search::Score>& scores) {
  if (scores.empty()) throw_invalid_input(std::string(Search::model_name) + " candidate grid must not be empty");
  return Search::winner(scores);
}

}  // namespace

std::size_t kalman_holdout_window(std::string_view series_id, std::size_t row_count, std::size_t minimum_training_rows,
                                  std::optional<std::size_t> validation_window, std::string_view model_name) {
  const std::size_t n = row_count;
  const std::size_t m = minimum_training_rows;
  if (n > m) {
    const std::size_t available = n - m;
    if (!validation_window) {
      const std::size_t cap = n < 5 ? 1 : std::min<std::size_t>(n / 5, 12);
      return std::min(available, cap);
    }
    if (*validation_window <= available) return *validation_window;
    throw_invalid_input("series " + std::string(series_id) + " has " + std::to_string(n) + " rows, so " +
                        std::string(model_name) + " validation_window must be <= " + std::to_string(available) +
                        "; got " + std::to_string(*validation_window));
  }
  if (n > 0 && !validation_window) return 0;
  throw_invalid_input("series " + std::string(series_id) + " has " + std::to_string(n) + " rows; " +
                      std::string(model_name) + " requires at least " + std::to_string(m + 1) + " rows for " +
                      std::to_string(m) + " training observations and a real holdout");
}

KalmanHoldoutTotals validate_kalman_candidate_on_series(const KalmanVariances& variances,
                                                        std::optional<std::size_t> validation_window,
                                                        std::string_view series_id, std::span<const double> targets) {
  const std::size_t n = targets.size();
  const std::size_t w = kalman_holdout_window(series_id, n, 2, validation_window, auto_kalman_model_name);
  const auto summary = detail::with_series_prefix(series_id, [&] { return kalman_filter_summary(targets.first(n - w), variances); });
  if (w == 0) return in_sample_totals(summary.diagnostics);
  const KalmanFinalState& state = summary.final_state;
  const KalmanCovariance p = detail::with_series_prefix(series_id, [&] {
    return detail::check_kalman_forecast(state.covariance, variances, w, state.level, state.trend, 0.0);
  });
  KalmanHoldoutTotals totals;
  for (std::size_t h = 1; h <= w; ++h) {
    const KalmanForecastPoint point = detail::with_series_prefix(
        series_id, [&] { return detail::kalman_forecast_point(p, variances, h, state.level, state.trend, 0.0); });
    add_holdout_point(totals, targets[n - w + h - 1], point);
  }
  totals.count = w;
  return totals;
}

KalmanHoldoutTotals validate_local_level_kalman_candidate_on_series(const LocalLevelKalmanVariances& variances,
                                                                    std::optional<std::size_t> validation_window,
                                                                    std::string_view series_id,
                                                                    std::span<const double> targets) {
  const std::size_t n = targets.size();
  const std::size_t w =
      kalman_holdout_window(series_id, n, 1, validation_window, auto_local_level_kalman_model_name);
  const double q = variances.level_process_variance;
  const double r = variances.observation_variance;
  const auto summary =
      detail::with_series_prefix(series_id, [&] { return local_level_kalman_filter_summary(targets.first(n - w), q, r); });
  if (w == 0) return in_sample_totals(summary.diagnostics);
  const LocalLevelKalmanFinalState& state = summary.final_state;
  detail::with_series_prefix(series_id,
             [&] { detail::check_local_level_kalman_forecast(w, state.level, state.variance, q, r, 0.0); });
  KalmanHoldoutTotals totals;
  for (std::size_t h = 1; h <= w; ++h) {
    add_holdout_point(totals, targets[n - w + h - 1],
                      detail::local_level_kalman_forecast_point(h, state.level, state.variance, q, r, 0.0));
  }
  totals.count = w;
  return totals;
}

KalmanValidationScore score_kalman_candidate(const KalmanGridCandidate& candidate,
                                             const SeriesValues& series,
                                             std::optional<std::size_t> validation_window) {
  return score_candidates<TrendSearch>(std::span(&candidate.variances, 1), series, validation_window).front();
}

LocalLevelKalmanValidationScore score_local_level_kalman_candidate(const LocalLevelKalmanGridCandidate& candidate,
                                                                   const SeriesValues& series,
                                                                   std::optional<std::size_t> validation_window) {
  return score_candidates<LocalLevelSearch>(std::span(&candidate.variances, 1), series, validation_window).front();
}

KalmanSelection select_kalman_variances(const SeriesValues& series,
                                        std::span<const double> level_process_variance_grid,
                                        std::span<const double> trend_process_variance_grid,
                                        std::span<const double> observation_variance_grid,
                                        std::optional<std::size_t> validation_window) {
  std::vector<KalmanVariances> candidates;
  candidates.reserve(detail::check_request_size(
      "the auto Kalman grid",
      {{level_process_variance_grid.size(), "level variances"},
       {trend_process_variance_grid.size(), "trend variances"},
       {observation_variance_grid.size(), "observation variances"}},
      sizeof(KalmanVariances) + sizeof(KalmanValidationScore) + chunk_totals_bytes(series)));
  for (const double level : level_process_variance_grid) {
    for (const double trend : trend_process_variance_grid) {
      for (const double observation : observation_variance_grid) candidates.push_back({level, trend, observation});
    }
  }
  KalmanSelection selection;
  selection.validation_scores = score_candidates<TrendSearch>(candidates, series, validation_window);
  const KalmanValidationScore& best = selection.validation_scores[winner_of<TrendSearch>(selection.validation_scores)];
  selection.selected = kalman_variances_from_values(best.level_process_variance, best.trend_process_variance,
                                                    best.observation_variance);
  return selection;
}

LocalLevelKalmanSelection select_local_level_kalman_variances(const SeriesValues& series,
                                                              std::span<const double> level_process_variance_grid,
                                                              std::span<const double> observation_variance_grid,
                                                              std::optional<std::size_t> validation_window) {
  std::vector<LocalLevelKalmanVariances> candidates;
  candidates.reserve(detail::check_request_size(
      "the auto local-level Kalman grid",
      {{level_process_variance_grid.size(), "level variances"},
       {observation_variance_grid.size(), "observation variances"}},
      sizeof(LocalLevelKalmanVariances) + sizeof(LocalLevelKalmanValidationScore) + chunk_totals_bytes(series)));
  for (const double level : level_process_variance_grid) {
    for (const double observation : observation_variance_grid) candidates.push_back({level, observation});
  }
  LocalLevelKalmanSelection selection;
  selection.validation_scores = score_candidates<LocalLevelSearch>(candidates, series, validation_window);
  const LocalLevelKalmanValidationScore& best =
      selection.validation_scores[winner_of<LocalLevelSearch>(selection.validation_scores)];
  selection.selected =
      validate_local_level_kalman_variances(best.level_process_variance, best.observation_variance);
  return selection;
}

}  // namespace vantrel::forecasting
