#include "vantrel/forecasting/auto/validation.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "forecasting/auto/saturating.hpp"
#include "forecasting/indexed_tasks.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/forecasting/auto/candidates.hpp"
#include "vantrel/forecasting/metrics.hpp"

namespace vantrel::forecasting {

namespace {

using detail::saturating_sub;

double objective_score(const ForecastMetricSet& metrics, ForecastObjective objective) {
  switch (objective) {
    case ForecastObjective::Rmse:
      return metrics.rmse;
    case ForecastObjective::Wape:
      return metrics.wape;
    case ForecastObjective::RmseWape:
      return (metrics.normalized_rmse + metrics.wape) / 2.0;
  }
  return metrics.rmse;
}

// Whether recent behaviour differs from the past in a quarter or more of the series long enough to
// tell: the condition under which recency weighting is worth validating.
bool recency_shift_detected(const ForecastFrame& frame, const AutoForecastOptions& plan) {
  const std::uint64_t w = std::min<std::uint64_t>(
      std::max({plan.season_length, plan.validation_window.value_or(1), std::uint64_t{2}}), 28);
  std::uint64_t counted = 0;
  std::uint64_t shifted = 0;
  for (const SeriesRange& range : frame.series()) {
    if (range.size() < 2 * w) continue;
    ++counted;
    const std::span<const ForecastRow> rows = frame.series_rows(range);
    const std::size_t start = rows.size() - static_cast<std::size_t>(2 * w);
    double previous = 0.0, recent = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < w; ++i) previous += rows[start + i].target;
    for (std::size_t i = w; i < 2 * w; ++i) recent += rows[start + i].target;
    for (std::size_t i = 0; i < 2 * w; ++i) scale += std::abs(rows[start + i].target);
    previous /= static_cast<double>(w);
    recent /= static_cast<double>(w);
    scale /= static_cast<double>(2 * w);
    if (scale > 0.0 && std::abs(recent - previous) / scale >= 0.35) ++shifted;
  }
  return counted > 0 && 4 * shifted >= counted;
}

bool applicable_to_frame(std::string_view candidate, const AutoValidationContext& context) {
  const ForecastFrame& frame = context.frame;
  const AutoForecastOptions& plan = context.plan;
  const std::vector<ForecastRow>& rows = frame.rows();
  bool negative = false;
  std::size_t zeros = 0;
  for (const ForecastRow& row : rows) {
    negative = negative || row.target < 0.0;
    zeros += row.target == 0.0 ? 1 : 0;
  }
  const double zero_share = rows.empty() ? 0.0 : static_cast<double>(zeros) / static_cast<double>(rows.size());
  const std::uint64_t u = min_series_length(rows);
  const std::uint64_t w = plan.validation_window.value_or(1);
  const std::uint64_t c = plan.validation_origin_count;
  const std::uint64_t h = plan.max_direct_horizon;
  const auto direct_unsuited = [&] {
    if (zero_share >= 0.25 || u == 0 || u <= h) return true;
    const std::uint64_t o = std::max<std::uint64_t>(1, std::min(saturating_sub(u, 4) / w, c));
    return o > u / w || u - o * w < 5;
  };
  if (candidate == "log1p_scaled_lag") return !negative;
  if (candidate == "intermittent_demand") return !negative && !rows.empty() && zero_share >= 0.25;
  if (candidate == "vantrel_direct") return !direct_unsuited();
  if (candidate == "vantrel_rectified_recursive") return !direct_unsuited() && u > h + 2;
  if (candidate == "recency_weighted_lag") return recency_shift_detected(frame, plan);
  return true;
}

// The earlier rows a candidate's recipe may use at an origin.
std::uint64_t origin_history_limit(std::string_view candidate, std::uint64_t min_train, std::uint64_t h) {
  if (candidate == "lag_plus") return saturating_sub(saturating_sub(min_train, h), 1);
  if (candidate == "vantrel_direct") return saturating_sub(min_train, h);
  if (candidate == "vantrel_rectified_recursive") {
    const std::uint64_t r = min_train < 5 ? 1 : std::min<std::uint64_t>(min_train / 5, 28);
    return saturating_sub(saturating_sub(min_train, std::max(r, h)), 1);
  }
  return saturating_sub(min_train, 1);
}

// Score rows collected over the origins, keyed (series, horizon): absent before present.
using ScopeKey = std::tuple<std::optional<std::string>, std::optional<std::uint64_t>>;
using ScoreLists = std::map<ScopeKey, std::vector<double>>;

void score_origin(const ForecastResult& forecast, const std::vector<ForecastActual>& actuals,
                  ForecastObjective objective, ScoreLists& scores) {
  const std::vector<ForecastPrediction>& predictions = forecast.predictions();
  scores[ScopeKey{}].push_back(objective_score(evaluate_forecast_metrics(predictions, actuals, {}, std::nullopt), objective));

  std::map<std::uint64_t, std::pair<std::vector<ForecastPrediction>, std::vector<ForecastActual>>> by_horizon;
  for (const ForecastActual& a : actuals) by_horizon[a.horizon].second.push_back(a);
  for (const ForecastPrediction& p : predictions) by_horizon[p.horizon].first.push_back(p);
  for (const auto& [horizon, group] : by_horizon) {
    const ForecastMetricSet m = evaluate_forecast_metrics(group.first, group.second, {}, std::nullopt);
    scores[ScopeKey{std::nullopt, horizon}].push_back(objective_score(m, objective));
  }

  std::map<std::string, std::pair<std::vector<ForecastPrediction>, std::vector<ForecastActual>>> by_series;
  for (const ForecastActual& a : actuals) by_series[a.series_id].second.push_back(a);
  if (by_series.size() < 2) return;
  for (const ForecastPrediction& p : predictions) by_series[p.series_id].first.push_back(p);
  for (const auto& [series_id, group] : by_series) {
    const ForecastMetricSet m = evaluate_forecast_metrics(group.first, group.second, {}, std::nullopt);
    scores[ScopeKey{series_id, std::nullopt}].push_back(objective_score(m, objective));
  }
}

std::vector<ForecastActual> origin_actuals(const std::vector<ForecastRow>& validation_rows) {
  std::vector<ForecastActual> actuals;
  actuals.reserve(validation_rows.size());
  std::uint64_t position = 0;
  for (std::size_t i = 0; i < validation_rows.size(); ++i) {
    const ForecastRow& row = validation_rows[i];
    position = (i > 0 && validation_rows[i - 1].series_id == row.series_id) ? position + 1 : 1;
    actuals.push_back(ForecastActual{row.series_id, row.timestamp, position, row.target});
  }
  return actuals;
}

}  // namespace

std::vector<ForecastPrediction> clip_negative_means(std::vector<ForecastPrediction> predictions) {
  for (ForecastPrediction& p : predictions) p.mean = p.mean > 0.0 ? p.mean : 0.0;
  return predictions;
}

std::optional<std::vector<ValidationScore>> validate_auto_candidate(const AutoValidationContext& context,
                                                                    std::string_view candidate) {
  if (!applicable_to_frame(candidate, context)) return std::nullopt;
  struct OriginShape {
    std::uint64_t min_train = 0;
    std::uint64_t horizon = 0;
  };
  std::vector<OriginShape> shapes;
  for (const ValidationOrigin& origin : context.origins) {
    const OriginShape shape{min_series_length(origin.training_frame.rows()), max_series_length(origin.validation_rows)};
    if ((candidate == "lag_plus" || candidate == "vantrel_direct") && shape.min_train <= shape.horizon) return std::nullopt;
    if ((candidate == "seasonal_delta_lag" || candidate == "scaled_seasonal_delta_lag") &&
        shape.min_train <= context.plan.season_length) {
      return std::nullopt;
    }
    if (candidate == "vantrel_rectified_recursive" && shape.min_train <= shape.horizon + 1) return std::nullopt;
    shapes.push_back(shape);
  }
  const AutoForecastOptions options = auto_candidate_options(context.plan, candidate, context.frame.rows());
  const ForecastObjective objective = context.plan.objective;
  ScoreLists scores;
  for (std::size_t k = 0; k < context.origins.size(); ++k) {
    core::interruption_point();
    const ValidationOrigin& origin = context.origins[k];
    const OriginShape& shape = shapes[k];
    try {
      AutoForecastOptions origin_options = options;
      origin_options.validation_window = shape.horizon;
      origin_options.lag_config = restrict_lag_config_to_history(
          options.lag_config, origin_history_limit(candidate, shape.min_train, shape.horizon));
      ForecastingModelPtr model = build_auto_candidate(candidate, origin_options, shape.horizon);
      model->fit(origin.training_frame);
      ForecastResult forecast = model->predict(shape.horizon);
      if (context.nonnegative) forecast = forecast_result_from_predictions(clip_negative_means(std::move(forecast).take_predictions()));
      score_origin(forecast, origin_actuals(origin.validation_rows), objective, scores);
    } catch (const core::ModelError& error) {
      core::throw_invalid_input("auto forecast candidate " + std::string(candidate) + " failed validation: " + error.what());
    }
  }
  std::vector<ValidationScore> rows;
  rows.reserve(scores.size());
  const std::string metric(forecast_objective_text(objective));
  for (const auto& [key, values] : scores) {
    double sum = 0.0;
    for (const double v : values) sum += v;
    rows.push_back(ValidationScore{std::string(candidate), std::get<0>(key), std::get<1>(key), metric,
                                   sum / static_cast<double>(values.size())});
  }
  return rows;
}

std::vector<ValidationScore> validate_auto_candidates(const ForecastFrame& frame, const AutoForecastOptions& plan,
                                                      std::span<const ValidationOrigin> origins, bool nonnegative) {
  const std::vector<std::string> candidates = auto_forecast_candidate_names(plan.max_candidate_count);
  const AutoValidationContext context{frame, plan, origins, nonnegative};
  std::vector<std::optional<std::vector<ValidationScore>>> results(candidates.size());
  detail::run_indexed_tasks(candidates.size(), [&](std::size_t i) { results[i] = validate_auto_candidate(context, candidates[i]); });
  std::vector<ValidationScore> table;
  for (auto& result : results) {
    if (!result) continue;
    std::move(result->begin(), result->end(), std::back_inserter(table));
  }
  return table;
}

}  // namespace vantrel::forecasting
