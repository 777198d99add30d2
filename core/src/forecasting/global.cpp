// The global boosted lag forecaster: construction, fit on pooled lag rows, recursive prediction
// (per series in parallel on the CPU, or all series in lock-step with batched model predictions on
// an accelerator) and metadata.
#include "vantrel/forecasting/global.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "forecasting/boosted_support.hpp"
#include "forecasting/indexed_tasks.hpp"
#include "forecasting/lag_features/row_kernel.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/core/booster/fit.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

constexpr std::string_view kLagModel = "vantrel_lag";

double recency_weight(std::uint64_t age, std::uint64_t half_life) {
  return std::pow(2.0, -static_cast<double>(age) / static_cast<double>(half_life));
}

void normalize_to_mean_one(std::vector<double>& weights) {
  double sum = -0.0;
  for (double w : weights) sum = sum + w;
  const double mean = sum / static_cast<double>(weights.size());
  for (double& w : weights) w = w / mean;
}

std::vector<double> series_targets(std::span<const ForecastRow> rows) {
  std::vector<double> y(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) y[k] = rows[k].target;
  return y;
}

// The first position of a series whose training row the target mode keeps.
std::size_t first_kept_position(const TargetMode& mode, std::uint64_t required) {
  std::uint64_t first = required;
  if (mode.kind == TargetMode::Kind::DeltaFromLast) first = std::max<std::uint64_t>(first, 1);
  if (mode.kind == TargetMode::Kind::SeasonalDelta) first = std::max(first, mode.season_length);
  return static_cast<std::size_t>(first);
}

// One series' recursion state: its targets as they grow, where its covariates come from and the
// base of its forecast timestamps.
struct SeriesRecursion {
  std::string_view series_id;
  detail::GrowingTargets targets;
  const Covariates* last_covariates = nullptr;
  ForecastTimestamp base;
  const std::map<ForecastTimestamp, Covariates>* known_future = nullptr;
  std::vector<ForecastPrediction> predictions;

  SeriesRecursion(const LagFeatureConfig& config, std::string_view id, std::span<const ForecastRow> rows,
                  const KnownFutureCovariates* known)
      : series_id(id), targets(config), last_covariates(&rows.back().covariates), base(rows.back().timestamp) {
    targets.assign(series_targets(rows));
    if (known) {
      const auto found = known->find(id);
      if (found != known->end()) known_future = &found->second;
    }
  }

  // Steps 1 to 3 of a step: its timestamp, its known covariates (or none) and its feature row.
  ForecastTimestamp step_timestamp(ForecastFrequency frequency, std::uint64_t h) const {
    return advance_timestamp_by_frequency(base, frequency, h);
  }
  const Covariates* known_at(ForecastTimestamp t) const {
    if (!known_future) return nullptr;
    const auto found = known_future->find(t);
    return found == known_future->end() ? nullptr : &found->second;
  }
  void feature_row(const LagFeatureBuilder& builder, ForecastTimestamp t, const Covariates* known, double* out) const {
    const detail::CovariateSource source{known ? known : last_covariates, nullptr};
    if (!detail::write_lag_feature_row(builder, series_id, targets.window(), t, targets.size(), source, out)) {
      throw_invalid_input("series " + std::string(series_id) + " does not have enough prior history for lag features");
    }
  }
  // Steps 5 to 8: the level of the raw prediction, its check, the prediction and the new history row.
  void finish_step(const TargetMode& mode, ForecastTimestamp t, std::uint64_t h, double raw, const Covariates* known) {
    double level = raw;
    if (mode.kind == TargetMode::Kind::DeltaFromLast) {
      level = raw + targets.back();
    } else if (mode.kind == TargetMode::Kind::SeasonalDelta) {
      const std::size_t n = targets.size();
      if (n < mode.season_length) {
        throw_invalid_input("series " + std::string(series_id) + " does not have enough seasonal history");
      }
      level = raw + targets[n - static_cast<std::size_t>(mode.season_length)];
    }
    if (!std::isfinite(level)) {
      throw_invalid_input("vantrel_lag produced a non-finite forecast for series " + std::string(series_id) + " at " +
                          forecast_timestamp_message_text(t));
    }
    predictions.push_back(ForecastPrediction{std::string(series_id), t, h, std::string(kLagModel), level});
    targets.push(level);
    if (known) last_covariates = known;
  }
};

}  // namespace

std::string target_mode_text(const TargetMode& mode) {
  switch (mode.kind) {
    case TargetMode::Kind::Level: return "level";
    case TargetMode::Kind::DeltaFromLast: return "delta_from_last";
    case TargetMode::Kind::SeasonalDelta: return "seasonal_delta_" + std::to_string(mode.season_length);
  }
  return "level";
}

KnownFutureCovariates known_future_covariates_from_frame(const ForecastFrame& frame) {
  KnownFutureCovariates out;
  for (const ForecastRow& row : frame.rows()) out[row.series_id][row.timestamp] = row.covariates;
  return out;
}

ForecastRow single_series_row(double target, ForecastTimestamp timestamp) {
  return ForecastRow{"__single__", timestamp, target, {}};
}

std::optional<std::vector<double>> recency_sample_weights(std::span<const LagTrainingRow> rows,
                                                          const SeriesHistories& histories,
                                                          std::optional<std::uint64_t> half_life) {
  if (!half_life) return std::nullopt;
  std::vector<double> weights;
  weights.reserve(rows.size());
  for (const LagTrainingRow& row : rows) {
    const auto history = histories.find(row.series_id);
    if (history == histories.end()) throw std::logic_error("training row of a series without history");
    const auto& series = history->second;
    const auto at = std::lower_bound(series.begin(), series.end(), row.timestamp,
                                     [](const ForecastRow& r, ForecastTimestamp t) { return r.timestamp < t; });
    if (at == series.end() || at->timestamp != row.timestamp) throw std::logic_error("training row outside its history");
    const std::uint64_t position = static_cast<std::uint64_t>(at - series.begin()) + 1;
    weights.push_back(recency_weight(series.size() - position, *half_life));
  }
  if (!weights.empty()) normalize_to_mean_one(weights);
  return weights;
}

VantrelLagForecaster::VantrelLagForecaster(LagFeatureConfig lag_config, core::TrainingConfig booster_config,
                                           TargetMode target_mode, std::optional<std::uint64_t> recency_half_life,
                                           std::string_view backend_name)
    : recency_half_life_(recency_half_life), target_mode_(target_mode), booster_config_(std::move(booster_config)) {
  if (target_mode.kind == TargetMode::Kind::SeasonalDelta && target_mode.season_length == 0) {
    throw_invalid_input("seasonal_delta target mode requires a positive season length");
  }
  if (recency_half_life && *recency_half_life == 0) throw_invalid_input("exponential recency half_life must be positive");
  backend_ = detail::resolve_dense_backend(backend_name);
  lag_builder_ = build_lag_feature_layout(std::move(lag_config));
}

void VantrelLagForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, kLagModel);
  require_regular_frame(frame, kLagModel);
  const std::span<const SeriesRange> series = frame.series();
  const std::size_t shortest = detail::shortest_series(frame);
  const std::uint64_t available = shortest > 0 ? shortest - 1 : 0;
  const std::uint64_t required = required_prior_observations(lag_builder_.config());
  if (required > available) {
    throw_invalid_input(std::string(kLagModel) + " lag configuration requires at least " + std::to_string(required) +
                        " prior observations per training row, but the shortest series can provide at most " +
                        std::to_string(available));
  }

  // Every series yields its rows from position `required` on; the target mode keeps those from
  // `first` on. All positions are still evaluated, so a failing value fails the fit as the row
  // builder would.
  const std::size_t first = first_kept_position(target_mode_, required);
  const std::size_t width = lag_builder_.width();
  std::vector<std::size_t> offsets(series.size() + 1, 0);
  std::size_t complete = 0;
  for (std::size_t s = 0; s < series.size(); ++s) {
    const std::size_t n = series[s].size();
    complete += n > required ? n - static_cast<std::size_t>(required) : 0;
    offsets[s + 1] = offsets[s] + (n > first ? n - first : 0);
  }
  const std::size_t kept = offsets.back();
  std::vector<double> values(detail::feature_table_size(kept, width));
  detail::run_indexed_tasks(series.size(), [&](std::size_t s) {
    const auto rows = frame.series_rows(series[s]);
    detail::write_series_training_rows(lag_builder_, frame.series_id(series[s]), rows, std::min(first, rows.size()),
                                       values.data() + offsets[s] * width);
  });
  if (complete == 0) throw_invalid_input("not enough history to build lag training rows");
  if (kept == 0) {
    throw_invalid_input("not enough target history to build lag training rows for the configured target mode");
  }
  if (target_mode_.kind == TargetMode::Kind::SeasonalDelta) {
    // A series shorter than a season could never be forecast: refuse it now rather than fit a model
    // whose every prediction fails.
    for (const SeriesRange& range : series) {
      if (range.size() < target_mode_.season_length) {
        throw_invalid_input("series " + frame.series_id(range) + " has " + std::to_string(range.size()) +
                            " rows but the " + target_mode_text(target_mode_) + " target mode needs at least " +
                            std::to_string(target_mode_.season_length) + " to forecast");
      }
    }
  }

  std::vector<double> targets(kept);
  std::optional<std::vector<double>> weights;
  if (recency_half_life_) weights.emplace(kept);
  for (std::size_t s = 0; s < series.size(); ++s) {
    const auto rows = frame.series_rows(series[s]);
    const std::size_t n = rows.size();
    for (std::size_t i = offsets[s], p = first; i < offsets[s + 1]; ++i, ++p) {
      double target = rows[p].target;
      if (target_mode_.kind == TargetMode::Kind::DeltaFromLast) {
        target = target - rows[p - 1].target;
      } else if (target_mode_.kind == TargetMode::Kind::SeasonalDelta) {
        target = target - rows[p - static_cast<std::size_t>(target_mode_.season_length)].target;
      }
      targets[i] = target;
      if (weights) (*weights)[i] = recency_weight(n - (p + 1), *recency_half_life_);
    }
  }
  if (weights) normalize_to_mean_one(*weights);

  core::Dataset dataset = detail::lag_dataset(kept, std::move(values), lag_builder_.feature_names());
  core::interruption_point();
  const core::BoostedRegressor regressor = core::build_regressor(booster_config_, backend_.selected);
  core::Model model = weights ? core::fit_regressor(regressor, dataset, targets, std::span<const double>(*weights))
                              : core::fit_regressor(regressor, dataset, targets);
  LagForecasterFit fit{std::move(model), frame, kept, std::nullopt};
  fit.flat_model = detail::compile_row_model(fit.model);
  fitted_ = std::move(fit);
}

ForecastResult VantrelLagForecaster::predict(std::uint64_t horizon) const { return predict_impl(horizon, nullptr); }

ForecastResult VantrelLagForecaster::predict_with_known_future(std::uint64_t horizon,
                                                               const KnownFutureCovariates& known_future) const {
  return predict_impl(horizon, &known_future);
}

std::vector<ForecastPrediction> VantrelLagForecaster::forecast_series_recursive(
    std::string_view series_id, std::span<const ForecastRow> rows, std::uint64_t horizon,
    const KnownFutureCovariates* known_future) const {
  require_positive_horizon(horizon);
  if (!fitted_) throw_invalid_input("forecaster must be fitted before predict");
  if (rows.empty()) throw_invalid_input("series " + std::string(series_id) + " has no history for lag features");
  check_forecast_size(1, horizon);
  const detail::RowModel model{&fitted_->model, fitted_->flat_model ? &*fitted_->flat_model : nullptr};
  const ForecastFrequency frequency = fitted_->training_frame.frequency();
  SeriesRecursion state(lag_builder_.config(), series_id, rows, known_future);
  state.predictions.reserve(static_cast<std::size_t>(horizon));
  std::vector<double> row(lag_builder_.width());
  for (std::uint64_t h = 1; h <= horizon; ++h) {
    core::interruption_point();
    const ForecastTimestamp t = state.step_timestamp(frequency, h);
    const Covariates* known = state.known_at(t);
    state.feature_row(lag_builder_, t, known, row.data());
    state.finish_step(target_mode_, t, h, detail::predict_row(model, row), known);
  }
  return std::move(state.predictions);
}

ForecastResult VantrelLagForecaster::predict_impl(std::uint64_t horizon, const KnownFutureCovariates* known_future) const {
  require_positive_horizon(horizon);
  if (!fitted_) throw_invalid_input("forecaster must be fitted before predict");
  const ForecastFrame& frame = fitted_->training_frame;
  const std::span<const SeriesRange> series = frame.series();
  std::vector<ForecastTimestamp> anchors;
  anchors.reserve(series.size());
  for (const SeriesRange& range : series) anchors.push_back(frame.rows()[range.end - 1].timestamp);
  // Each series' steps and the list they are gathered into.
  check_forecast_request(frame.frequency(), anchors, horizon, 2 * sizeof(ForecastPrediction));
  std::vector<std::vector<ForecastPrediction>> per_series(series.size());

  if (backend_.selected == "cpu") {
    detail::run_indexed_tasks(series.size(), [&](std::size_t s) {
      per_series[s] = forecast_series_recursive(frame.series_id(series[s]), frame.series_rows(series[s]), horizon,
                                                known_future);
    });
  } else {
    // Lock-step: every step's rows of all series go to the model in one dataset, so the batch
    // prediction can run on the accelerator.
    const ForecastFrequency frequency = frame.frequency();
    const std::size_t width = lag_builder_.width();
    std::vector<SeriesRecursion> states;
    states.reserve(series.size());
    for (const SeriesRange& range : series) {
      states.emplace_back(lag_builder_.config(), frame.series_id(range), frame.series_rows(range), known_future);
      states.back().predictions.reserve(static_cast<std::size_t>(horizon));
    }
    std::vector<ForecastTimestamp> steps(states.size());
    std::vector<const Covariates*> known(states.size());
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      core::interruption_point();
      std::vector<double> values(detail::feature_table_size(states.size(), width));
      for (std::size_t s = 0; s < states.size(); ++s) {
        steps[s] = states[s].step_timestamp(frequency, h);
        known[s] = states[s].known_at(steps[s]);
        states[s].feature_row(lag_builder_, steps[s], known[s], values.data() + s * width);
      }
      const core::Dataset dataset = core::dataset_from_values(states.size(), width, std::move(values));
      const std::vector<double> raw = core::predict_regressor(fitted_->model, dataset);
      for (std::size_t s = 0; s < states.size(); ++s) states[s].finish_step(target_mode_, steps[s], h, raw[s], known[s]);
    }
    for (std::size_t s = 0; s < states.size(); ++s) per_series[s] = std::move(states[s].predictions);
  }

  std::vector<ForecastPrediction> predictions;
  predictions.reserve(forecast_row_count(series.size(), horizon));
  for (auto& list : per_series) {
    for (auto& p : list) predictions.push_back(std::move(p));
  }
  return forecast_result_from_predictions(std::move(predictions));
}

json::Value VantrelLagForecaster::metadata_json() const {
  json::Object out = detail::lag_model_metadata(backend_, booster_config_, lag_builder_);
  out.emplace("model", json::Value(kLagModel));
  out.emplace("target_mode", json::Value(target_mode_text(target_mode_)));
  out.emplace("sample_weight_mode",
              json::Value(recency_half_life_ ? "exponential_recency_half_life_" + std::to_string(*recency_half_life_)
                                             : std::string("uniform")));
  if (fitted_) {
    out.emplace("training_rows", json::Value(fitted_->training_rows));
    out.emplace("series_count", json::Value(static_cast<std::uint64_t>(fitted_->training_frame.series().size())));
    out.emplace("native_model_metadata", detail::model_metadata_value(fitted_->model.metadata));
  }
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting
