// The rectified recursive forecaster: holdout forecasts of a recursive model, the per-horizon
// rectifiers of their errors, and the baseline's forecasts corrected by them.
#include "vantrel/forecasting/rectified.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "forecasting/boosted_support.hpp"
#include "forecasting/horizon_support.hpp"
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

constexpr std::string_view kRectifiedModel = "vantrel_rectified_recursive";

std::uint64_t validation_window_for(std::uint64_t shortest, std::uint64_t horizon, std::uint64_t spare) {
  std::uint64_t window = shortest < 5 ? 1 : std::min<std::uint64_t>(shortest / 5, 28);
  if (window < horizon) window = horizon;
  if (window > spare) window = spare;
  return window;
}

// The holdout model: a regressor fitted on the level targets of the frame's lag training rows.
struct HoldoutModel {
  core::Model model;
  std::optional<core::FlatModel> flat;
};

HoldoutModel fit_holdout_model(const ForecastFrame& prefix, const LagFeatureBuilder& builder,
                               const core::TrainingConfig& config, std::string_view backend_name) {
  const std::span<const SeriesRange> series = prefix.series();
  const std::uint64_t required = required_prior_observations(builder.config());
  const std::size_t width = builder.width();
  std::vector<std::size_t> offsets(series.size() + 1, 0);
  for (std::size_t s = 0; s < series.size(); ++s) {
    const std::size_t n = series[s].size();
    offsets[s + 1] = offsets[s] + (n > required ? n - static_cast<std::size_t>(required) : 0);
  }
  const std::size_t rows = offsets.back();
  std::vector<double> values(detail::feature_table_size(rows, width));
  std::vector<double> targets(rows);
  detail::run_indexed_tasks(series.size(), [&](std::size_t s) {
    const auto history = prefix.series_rows(series[s]);
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(required, history.size()));
    detail::write_series_training_rows(builder, prefix.series_id(series[s]), history, first,
                                       values.data() + offsets[s] * width);
    for (std::size_t p = first, i = offsets[s]; p < history.size(); ++p, ++i) targets[i] = history[p].target;
  });
  if (rows == 0) throw std::logic_error("holdout prefix without a training row");
  const core::Dataset dataset = detail::lag_dataset(rows, std::move(values), builder.feature_names());
  const core::BoostedRegressor regressor = core::build_regressor(config, backend_name);
  HoldoutModel out{core::fit_regressor(regressor, dataset, targets), std::nullopt};
  out.flat = detail::compile_row_model(out.model);
  return out;
}

}  // namespace

std::optional<double> HoldoutBaselineForecasts::forecast(std::size_t series, std::size_t series_length,
                                                         std::size_t position, std::uint64_t h) const {
  if (h == 0 || h > horizon || series >= series_origin_offsets.size()) return std::nullopt;
  const std::size_t origins = static_cast<std::size_t>(validation_window) + 1;
  if (series_length < origins || position < series_length - origins || position >= series_length) return std::nullopt;
  const std::size_t o = series_origin_offsets[series] + (position - (series_length - origins));
  const double value = values[o * horizon + (h - 1)];
  if (std::isnan(value)) return std::nullopt;
  return value;
}

HoldoutBaselineForecasts collect_holdout_baseline_forecasts(const ForecastFrame& frame,
                                                            const LagFeatureBuilder& builder,
                                                            const core::TrainingConfig& booster_config,
                                                            std::uint64_t horizon, std::string_view backend_name) {
  const std::span<const SeriesRange> series = frame.series();
  const std::uint64_t shortest = detail::shortest_series(frame);
  const std::uint64_t required = required_prior_observations(builder.config());
  const std::uint64_t min_training = required == std::numeric_limits<std::uint64_t>::max() ? required : required + 1;
  const std::uint64_t spare = shortest > min_training ? shortest - min_training : 0;
  const std::uint64_t window = validation_window_for(shortest, horizon, spare);
  if (spare < horizon) {
    throw_invalid_input("rectified recursive fitting requires a holdout of at least " + std::to_string(horizon) +
                        " rows while retaining " + std::to_string(min_training) +
                        " training rows; shortest series has " + std::to_string(shortest) + " rows");
  }

  std::vector<ForecastRow> prefix_rows;
  prefix_rows.reserve(frame.rows().size() - series.size() * static_cast<std::size_t>(window));
  for (const SeriesRange& range : series) {
    const auto rows = frame.series_rows(range);
    prefix_rows.insert(prefix_rows.end(), rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(window));
  }
  const ForecastFrame prefix = forecast_frame_new(std::move(prefix_rows), frame.frequency(), frame.metadata());
  const HoldoutModel holdout = fit_holdout_model(prefix, builder, booster_config, backend_name);
  const detail::RowModel model{&holdout.model, holdout.flat ? &*holdout.flat : nullptr};

  HoldoutBaselineForecasts out;
  out.validation_window = window;
  out.horizon = horizon;
  const std::size_t origins = static_cast<std::size_t>(window) + 1;
  out.series_origin_offsets.resize(series.size());
  for (std::size_t s = 0; s < series.size(); ++s) out.series_origin_offsets[s] = s * origins;
  out.values.assign(detail::checked_product(detail::checked_product(series.size(), origins),
                                            static_cast<std::size_t>(horizon)),
                    std::numeric_limits<double>::quiet_NaN());
  const std::size_t width = builder.width();
  detail::run_indexed_tasks(series.size(), [&](std::size_t s) {
    core::interruption_point();
    const auto rows = frame.series_rows(series[s]);
    const std::string_view id = frame.series_id(series[s]);
    const std::size_t n = rows.size();
    const detail::SeriesOrigins observed(builder, id, rows);
    detail::GrowingTargets history(builder.config());
    std::vector<double> row(width);
    for (std::size_t o = 0; o < origins; ++o) {
      // Origins run from the last row before the window to the last row; each recurses on its own
      // forecasts, carrying the origin row's covariates.
      const std::size_t i = n - origins + o;
      history.assign_prefix(observed.targets(), i + 1, observed.ewm_at(i + 1), observed.ewm_stride());
      const detail::CovariateSource covariates{&rows[i].covariates, nullptr};
      double* forecasts = out.values.data() + (out.series_origin_offsets[s] + o) * static_cast<std::size_t>(horizon);
      for (std::uint64_t k = 1; k <= horizon && i + k < n; ++k) {
        const ForecastTimestamp t = advance_timestamp_by_frequency(rows[i].timestamp, frame.frequency(), k);
        if (!detail::write_lag_feature_row(builder, id, history.window(), t, history.size(), covariates, row.data())) {
          throw_invalid_input("series " + std::string(id) + " does not have enough prior history for lag features");
        }
        const double f = detail::predict_row(model, row);
        if (!std::isfinite(f)) {
          throw_invalid_input("rectified recursive baseline produced a non-finite forecast for series " +
                              std::string(id) + " at " + forecast_timestamp_message_text(t));
        }
        forecasts[k - 1] = f;
        history.push(f);
      }
    }
  });
  return out;
}

HorizonDataset build_rectified_training_rows(const ForecastFrame& frame, const LagFeatureBuilder& builder,
                                             std::uint64_t horizon, const HoldoutBaselineForecasts& holdout) {
  const std::span<const SeriesRange> series = frame.series();
  const std::size_t width = builder.width();
  std::vector<std::size_t> offsets(series.size() + 1, 0);
  for (std::size_t s = 0; s < series.size(); ++s) {
    const std::size_t n = series[s].size();
    std::size_t count = 0;
    for (std::size_t t = 0; t + horizon < n; ++t) count += holdout.forecast(s, n, t, horizon).has_value() ? 1 : 0;
    offsets[s + 1] = offsets[s] + count;
  }
  const std::size_t rows = offsets.back();
  std::vector<double> values(detail::feature_table_size(rows, width));
  std::vector<double> targets(rows);
  detail::run_indexed_tasks(series.size(), [&](std::size_t s) {
    const auto history = frame.series_rows(series[s]);
    const std::size_t n = history.size();
    if (offsets[s + 1] == offsets[s]) return;
    const detail::SeriesOrigins origins(builder, frame.series_id(series[s]), history);
    std::size_t at = offsets[s];
    for (std::size_t t = 0; t + horizon < n; ++t) {
      const std::optional<double> baseline = holdout.forecast(s, n, t, horizon);
      if (!baseline) continue;
      const ForecastTimestamp target_time = advance_timestamp_by_frequency(history[t].timestamp, frame.frequency(), horizon);
      if (!origins.write(t + 1, target_time, values.data() + at * width)) {
        throw_invalid_input("series " + frame.series_id(series[s]) +
                            " does not have enough prior history for lag features");
      }
      targets[at++] = history[t + static_cast<std::size_t>(horizon)].target - *baseline;
    }
  });
  return assemble_horizon_dataset(rows, std::move(values), std::move(targets), builder.feature_names());
}

RectifiedRecursiveForecaster::RectifiedRecursiveForecaster(LagFeatureConfig lag_config,
                                                           core::TrainingConfig booster_config,
                                                           std::string_view backend_name)
    : backend_(detail::resolve_dense_backend(backend_name)),
      baseline_(lag_config, booster_config, TargetMode::level(), std::nullopt, backend_.selected),
      booster_config_(std::move(booster_config)),
      lag_builder_(build_lag_feature_layout(std::move(lag_config))) {}

void RectifiedRecursiveForecaster::fit_horizons(const ForecastFrame& frame, std::uint64_t horizon) {
  require_observed_targets(frame, kRectifiedModel);
  require_regular_frame(frame, kRectifiedModel);
  require_positive_horizon(horizon);
  check_horizon_history(frame, lag_builder_, horizon, kRectifiedModel);
  // Everything is built aside and put in place together once every step has succeeded, so that a
  // failed refit never pairs a new baseline with the rectifiers of an earlier fit.
  VantrelLagForecaster baseline(lag_builder_.config(), booster_config_, TargetMode::level(), std::nullopt,
                                backend_.selected);
  baseline.fit(frame);
  core::interruption_point();
  const HoldoutBaselineForecasts holdout =
      collect_holdout_baseline_forecasts(frame, lag_builder_, booster_config_, horizon, backend_.selected);
  std::vector<HorizonModel> fitted = detail::fit_horizon_models(
      horizon, detail::longest_series(frame), backend_.selected == "cpu", [&](std::uint64_t h) {
        const HorizonDataset data = build_rectified_training_rows(frame, lag_builder_, h, holdout);
        return fit_one_horizon(booster_config_, backend_.selected, data);
      });
  RectifiedFittedState state;
  state.rectifiers.reserve(fitted.size());
  for (HorizonModel& m : fitted) {
    state.rectifiers.push_back(std::move(m.model));
    state.training_rows_by_horizon.push_back(m.training_rows);
  }
  state.training_frame = frame;
  state.validation_window = holdout.validation_window;
  state.flat_rectifiers = detail::compile_row_models(state.rectifiers);
  baseline_ = std::move(baseline);
  fitted_ = std::move(state);
}

ForecastResult RectifiedRecursiveForecaster::predict(std::uint64_t horizon) const {
  require_positive_horizon(horizon);
  if (!fitted_) throw_invalid_input("forecaster must be fitted before predict");
  if (horizon > fitted_->rectifiers.size()) {
    throw_invalid_input("rectified recursive forecaster was fitted for " + std::to_string(fitted_->rectifiers.size()) +
                        " horizons but " + std::to_string(horizon) + " were requested");
  }
  std::vector<ForecastPrediction> predictions = baseline_.predict(horizon).take_predictions();
  const ForecastFrame& frame = fitted_->training_frame;
  const std::vector<detail::RowModel> rectifiers = detail::row_models(fitted_->rectifiers, fitted_->flat_rectifiers);
  const std::size_t width = lag_builder_.width();

  // Runs of predictions of one series (the result is sorted by series id).
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < predictions.size();) {
    std::size_t j = i + 1;
    while (j < predictions.size() && predictions[j].series_id == predictions[i].series_id) ++j;
    runs.emplace_back(i, j);
    i = j;
  }
  const auto origin_of = [&](const std::string& id) {
    const auto rows = frame.series_rows(id);
    if (rows.empty()) throw_invalid_input("missing history for series " + id);
    return detail::LastOrigin(lag_builder_, id, rows);
  };

  if (backend_.selected == "cpu") {
    detail::run_indexed_tasks(runs.size(), [&](std::size_t r) {
      const detail::LastOrigin origin = origin_of(predictions[runs[r].first].series_id);
      std::vector<double> row(width);
      for (std::size_t i = runs[r].first; i < runs[r].second; ++i) {
        ForecastPrediction& p = predictions[i];
        origin.write(p.timestamp, row.data());
        p.mean = detail::predict_row(rectifiers[p.horizon - 1], row) + p.mean;
        p.model = std::string(kRectifiedModel);
      }
    });
  } else {
    std::vector<detail::LastOrigin> origins;
    std::vector<std::size_t> origin_of_prediction(predictions.size());
    origins.reserve(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) {
      origins.push_back(origin_of(predictions[runs[r].first].series_id));
      for (std::size_t i = runs[r].first; i < runs[r].second; ++i) origin_of_prediction[i] = r;
    }
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      core::interruption_point();
      std::vector<std::size_t> gathered;
      for (std::size_t i = 0; i < predictions.size(); ++i) {
        if (predictions[i].horizon == h) gathered.push_back(i);
      }
      if (gathered.empty()) continue;
      std::vector<double> values(detail::feature_table_size(gathered.size(), width));
      for (std::size_t g = 0; g < gathered.size(); ++g) {
        origins[origin_of_prediction[gathered[g]]].write(predictions[gathered[g]].timestamp, values.data() + g * width);
      }
      const core::Dataset dataset = core::dataset_from_values(gathered.size(), width, std::move(values));
      const std::vector<double> corrections = core::predict_regressor(fitted_->rectifiers[h - 1], dataset);
      for (std::size_t g = 0; g < gathered.size(); ++g) {
        ForecastPrediction& p = predictions[gathered[g]];
        p.mean = corrections[g] + p.mean;
        p.model = std::string(kRectifiedModel);
      }
    }
  }
  return forecast_result_from_predictions(std::move(predictions));
}

json::Value RectifiedRecursiveForecaster::metadata_json() const {
  json::Object out = detail::lag_model_metadata(backend_, booster_config_, lag_builder_);
  out.emplace("model", json::Value(kRectifiedModel));
  out.emplace("recursive", baseline_.metadata_json());
  out.emplace("strategy", json::Value("rectified_recursive"));
  if (fitted_) {
    detail::add_horizon_metadata(out, fitted_->rectifiers.size(), fitted_->training_rows_by_horizon);
    out.emplace("validation_window", json::Value(fitted_->validation_window));
  }
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting
