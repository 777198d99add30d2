#include "vantrel/forecasting/auto/model.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "forecasting/indexed_tasks.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/forecasting/auto/candidates.hpp"
#include "vantrel/forecasting/auto/validation.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {

namespace {

constexpr std::string_view baseline_name = "vantrel_lag";

GatingOptions gating_options(const AutoForecastOptions& options, std::span<const ValidationScore> scores) {
  GatingOptions gating;
  gating.top_k = 2;
  gating.hard_winner_relative_gain = options.hard_winner_relative_gain;
  gating.weight_bounds = std::make_pair(options.min_blend_weight, options.max_blend_weight);
  if (scores_include_baseline(scores)) {
    gating.baseline = std::string(baseline_name);
    gating.baseline_displacement_gain = options.baseline_displacement_gain;
  }
  gating.error_floor = 1e-9;
  return gating;
}

json::Value weights_value(const ExpertWeights& weights) {
  json::Object out;
  for (const auto& [name, w] : weights) out[name] = json::Value(w);
  return json::Value(std::move(out));
}

double member_weight(const ExpertWeights& weights, const std::string& member) {
  const auto found = weights.find(member);
  return found == weights.end() ? 0.0 : found->second;
}

}  // namespace

bool scores_include_baseline(std::span<const ValidationScore> scores) {
  return std::any_of(scores.begin(), scores.end(), [](const ValidationScore& s) { return s.expert == baseline_name; });
}

std::vector<std::string> collect_gated_member_names(const ExpertWeights& weights, const HorizonWeights& horizon_weights,
                                                    const SeriesWeights& series_weights) {
  std::set<std::string> names;
  for (const auto& [name, w] : weights) names.insert(name);
  for (const auto& [horizon, inner] : horizon_weights) {
    for (const auto& [name, w] : inner) names.insert(name);
  }
  for (const auto& [series, inner] : series_weights) {
    for (const auto& [name, w] : inner) names.insert(name);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

RefittedMembers refit_auto_forecast_members(std::span<const std::string> names, const AutoForecastOptions& plan,
                                            const ForecastFrame& frame) {
  std::vector<ForecastingModelPtr> models(names.size());
  std::vector<json::Value> metadata(names.size());
  detail::run_indexed_tasks(names.size(), [&](std::size_t i) {
    core::interruption_point();
    const AutoForecastOptions options = auto_candidate_options(plan, names[i], frame.rows());
    ForecastingModelPtr model = build_auto_candidate(names[i], options, options.max_direct_horizon);
    model->fit(frame);
    metadata[i] = model->metadata_json();
    models[i] = std::move(model);
  });
  RefittedMembers refitted;
  for (std::size_t i = 0; i < names.size(); ++i) {
    refitted.members.emplace_back(names[i], std::move(models[i]));
    refitted.metadata.emplace(names[i], std::move(metadata[i]));
  }
  return refitted;
}

NativeAutoForecastModel::NativeAutoForecastModel(AutoForecastOptions options) : options_(std::move(options)) {
  validate_auto_forecast_options(options_);
}

void NativeAutoForecastModel::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, auto_forecast_model_name);
  require_regular_frame(frame, auto_forecast_model_name);
  const ValidationOrigins origins = build_validation_origins(options_, frame);
  const std::uint64_t window = origins.window;
  const std::uint64_t origin_count = options_.validation_origin_count;
  const bool nonnegative = std::all_of(frame.rows().begin(), frame.rows().end(),
                                       [](const ForecastRow& row) { return row.target >= 0.0; });
  const AutoForecastOptions plan =
      plan_auto_forecast_candidates(options_, origins.origins.front().training_frame.rows(), window);

  std::vector<ValidationScore> scores = validate_auto_candidates(frame, plan, origins.origins, nonnegative);
  validate_validation_scores(scores);
  const GatingPolicy policy =
      build_gating_policy(std::string(forecast_objective_text(plan.objective)), scores, gating_options(plan, scores));
  ExpertWeights weights = gating_weights(policy, std::nullopt, std::nullopt);
  HorizonWeights horizon_weights = gating_horizon_weights(policy, window);
  SeriesWeights series_weights = gating_series_weights(policy, frame, window, origin_count);

  const std::vector<std::string> names = collect_gated_member_names(weights, horizon_weights, series_weights);
  RefittedMembers refitted = refit_auto_forecast_members(names, plan, frame);

  AutoForecastFit fit;
  fit.members = std::move(refitted.members);
  fit.member_metadata = std::move(refitted.metadata);
  fit.effective_lag_config = plan.lag_config;
  fit.validation_scores = std::move(scores);
  fit.weights = std::move(weights);
  fit.horizon_weights = std::move(horizon_weights);
  fit.series_weights = std::move(series_weights);
  fit.validation_window = window;
  fit.validation_origin_count = origin_count;
  fit.nonnegative_output = nonnegative;
  fitted_ = std::move(fit);
}

ForecastResult NativeAutoForecastModel::predict(std::uint64_t horizon) const {
  if (horizon == 0) core::throw_invalid_input("forecast horizon must be positive");
  if (!fitted_) core::throw_invalid_input("auto forecast model must be fitted");
  const AutoForecastFit& fit = *fitted_;
  using Key = std::tuple<std::string_view, std::uint64_t, ForecastTimestamp>;
  std::vector<ForecastPrediction> reference;  // the first member's rows, in its order
  std::vector<double> sums;
  for (std::size_t m = 0; m < fit.members.size(); ++m) {
    const auto& [name, model] = fit.members[m];
    ForecastResult forecast = model->predict(horizon);
    const std::vector<ForecastPrediction>& predictions = forecast.predictions();
    if (m == 0) {
      reference = predictions;
      sums.assign(reference.size(), 0.0);
    } else {
      bool same = predictions.size() == reference.size();
      for (std::size_t i = 0; same && i < predictions.size(); ++i) {
        same = Key{predictions[i].series_id, predictions[i].horizon, predictions[i].timestamp} ==
               Key{reference[i].series_id, reference[i].horizon, reference[i].timestamp};
      }
      if (!same) core::throw_invalid_input("auto forecast member '" + name + "' produced a mismatched forecast index");
    }
    for (std::size_t i = 0; i < predictions.size(); ++i) {
      const ForecastPrediction& p = predictions[i];
      double weight = 0.0;
      if (const auto series = fit.series_weights.find(p.series_id); series != fit.series_weights.end()) {
        weight = member_weight(series->second, name);
      } else if (const auto at = fit.horizon_weights.find(p.horizon); at != fit.horizon_weights.end()) {
        weight = member_weight(at->second, name);
      } else {
        weight = member_weight(fit.weights, name);
      }
      sums[i] += weight * p.mean;
    }
  }
  std::vector<ForecastPrediction> blended;
  blended.reserve(reference.size());
  for (std::size_t i = 0; i < reference.size(); ++i) {
    double mean = sums[i];
    if (fit.nonnegative_output && !(mean > 0.0)) mean = 0.0;
    blended.push_back(ForecastPrediction{reference[i].series_id, reference[i].timestamp, reference[i].horizon,
                                         std::string(auto_forecast_model_name), mean});
  }
  return forecast_result_from_predictions(std::move(blended));
}

json::Value NativeAutoForecastModel::metadata_json() const {
  const AutoForecastOptions& o = options_;
  json::Object out;
  out["baseline"] = json::Value(baseline_name);
  out["baseline_displacement_gain"] = json::Value(o.baseline_displacement_gain);
  out["blend_bounds"] = json::Value(json::Object{{"max", json::Value(o.max_blend_weight)}, {"min", json::Value(o.min_blend_weight)}});
  out["hard_winner_relative_gain"] = json::Value(o.hard_winner_relative_gain);
  out["max_direct_horizon"] = json::Value(o.max_direct_horizon);
  out["model"] = json::Value(auto_forecast_model_name);
  out["objective"] = json::Value(forecast_objective_text(o.objective));
  out["season_length"] = json::Value(o.season_length);
  out["series_weight_min_validation_points"] = json::Value(series_weight_min_validation_points);
  for (const char* key : {"effective_lag_config", "horizon_weights", "members", "nonnegative_output", "series_weights",
                          "validation_origin_count", "validation_scores", "validation_window", "weights"}) {
    out[key] = json::Value();
  }
  if (!fitted_) return json::Value(std::move(out));
  const AutoForecastFit& fit = *fitted_;
  out["effective_lag_config"] = lag_feature_config_to_json(fit.effective_lag_config);
  json::Object horizons;
  for (const auto& [horizon, weights] : fit.horizon_weights) horizons[std::to_string(horizon)] = weights_value(weights);
  out["horizon_weights"] = json::Value(std::move(horizons));
  json::Object members;
  for (const auto& [name, metadata] : fit.member_metadata) members[name] = metadata;
  out["members"] = json::Value(std::move(members));
  out["nonnegative_output"] = json::Value(fit.nonnegative_output);
  json::Object series;
  for (const auto& [id, weights] : fit.series_weights) series[id] = weights_value(weights);
  out["series_weights"] = json::Value(std::move(series));
  out["validation_origin_count"] = json::Value(fit.validation_origin_count);
  out["validation_scores"] = validation_scores_to_json(fit.validation_scores);
  out["validation_window"] = json::Value(fit.validation_window);
  out["weights"] = weights_value(fit.weights);
  return json::Value(std::move(out));
}

NativeAutoForecastModel NativeAutoForecastModel::clone_unfitted() const { return NativeAutoForecastModel(options_, Unchecked{}); }

BacktestResult run_auto_forecast_backtest(const RollingOriginBacktester& backtester,
                                          const NativeAutoForecastModel& model, const ForecastFrame& frame) {
  const FoldForecaster forecast_fold = [&model](const ForecastFrame& training, std::uint64_t horizon) {
    NativeAutoForecastModel copy = model.clone_unfitted();
    copy.fit(training);
    return copy.predict(horizon);
  };
  return run_rolling_origin_backtest(backtester, forecast_fold, frame);
}

}  // namespace vantrel::forecasting
