// The direct multi-horizon forecaster and the per-horizon pieces it shares with the rectified
// recursive forecaster.
#include "vantrel/forecasting/direct.hpp"

#include <algorithm>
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

constexpr std::string_view kDirectModel = "vantrel_direct";

}  // namespace

namespace detail {

std::size_t first_complete_origin(std::uint64_t required) {
  // The origin at row t holds t + 1 rows of history.
  return required > 0 ? static_cast<std::size_t>(required - 1) : 0;
}

std::size_t longest_series(const ForecastFrame& frame) {
  std::size_t longest = 0;
  for (const SeriesRange& range : frame.series()) longest = std::max(longest, range.size());
  return longest;
}

std::vector<std::optional<core::FlatModel>> compile_row_models(const std::vector<core::Model>& models) {
  std::vector<std::optional<core::FlatModel>> out;
  out.reserve(models.size());
  for (const core::Model& model : models) out.push_back(compile_row_model(model));
  return out;
}

std::vector<HorizonModel> fit_horizon_models(std::uint64_t horizon, std::size_t longest, bool parallel,
                                             const std::function<HorizonModel(std::uint64_t)>& fit_horizon) {
  // A horizon at or beyond the longest series has no training row at all, so it fails with the
  // dataset's "not enough history" sentence: no horizon above the first such one is ever needed.
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(horizon, longest));
  std::vector<std::optional<HorizonModel>> fitted(count);
  const auto task = [&](std::size_t i) {
    core::interruption_point();
    fitted[i] = fit_horizon(static_cast<std::uint64_t>(i) + 1);
  };
  if (parallel) {
    run_indexed_tasks(count, task);
  } else {
    for (std::size_t i = 0; i < count; ++i) task(i);
  }
  if (count < horizon) throw std::logic_error("a horizon beyond every series was fitted");
  std::vector<HorizonModel> out;
  out.reserve(count);
  for (auto& model : fitted) out.push_back(std::move(*model));
  return out;
}

void LastOrigin::write(ForecastTimestamp timestamp, double* out) const {
  if (!write_lag_feature_row(*builder_, series_id_, targets_.window(), timestamp, targets_.size(),
                             CovariateSource{covariates_, nullptr}, out)) {
    core::throw_invalid_input("series " + std::string(series_id_) +
                              " does not have enough prior history for lag features");
  }
}

}  // namespace detail

void check_horizon_history(const ForecastFrame& frame, const LagFeatureBuilder& builder, std::uint64_t horizon,
                           std::string_view model) {
  const std::uint64_t shortest = detail::shortest_series(frame);
  const std::uint64_t available = shortest >= horizon ? shortest - horizon : 0;
  const std::uint64_t required = required_prior_observations(builder.config());
  if (available < required) {
    throw_invalid_input(std::string(model) + " lag configuration requires at least " + std::to_string(required) +
                        " prior observations per training row, but the shortest series can provide at most " +
                        std::to_string(available));
  }
}

HorizonDataset assemble_horizon_dataset(std::size_t rows, std::vector<double> values, std::vector<double> targets,
                                        const std::vector<std::string>& feature_names) {
  if (rows == 0) throw_invalid_input("not enough history to build direct forecast training rows");
  core::Dataset dataset = detail::lag_dataset(rows, std::move(values), feature_names);
  return HorizonDataset{std::move(dataset), std::move(targets)};
}

HorizonModel fit_one_horizon(const core::TrainingConfig& config, std::string_view backend_name,
                             const HorizonDataset& data) {
  const core::BoostedRegressor regressor = core::build_regressor(config, backend_name);
  core::Model model = core::fit_regressor(regressor, data.dataset, data.targets);
  return HorizonModel{std::move(model), static_cast<std::uint64_t>(data.targets.size())};
}

HorizonDataset build_direct_training_rows(const ForecastFrame& frame, const LagFeatureBuilder& builder,
                                          std::uint64_t horizon) {
  const std::span<const SeriesRange> series = frame.series();
  const std::size_t first = detail::first_complete_origin(required_prior_observations(builder.config()));
  const std::size_t width = builder.width();
  // Origins t with t + horizon inside the series; those from `first` on have history enough.
  const auto origins = [&](std::size_t n) -> std::size_t { return n > horizon ? n - static_cast<std::size_t>(horizon) : 0; };
  std::vector<std::size_t> offsets(series.size() + 1, 0);
  for (std::size_t s = 0; s < series.size(); ++s) {
    const std::size_t count = origins(series[s].size());
    offsets[s + 1] = offsets[s] + (count > first ? count - first : 0);
  }
  const std::size_t rows = offsets.back();
  std::vector<double> values(detail::feature_table_size(rows, width));
  std::vector<double> targets(rows);
  detail::run_indexed_tasks(series.size(), [&](std::size_t s) {
    const auto history = frame.series_rows(series[s]);
    const std::size_t count = origins(history.size());
    if (count == 0) return;
    const detail::SeriesOrigins origin_rows(builder, frame.series_id(series[s]), history);
    std::vector<double> scratch(width);
    std::size_t at = offsets[s];
    for (std::size_t t = 0; t < count; ++t) {
      const ForecastTimestamp target_time =
          advance_timestamp_by_frequency(history[t].timestamp, frame.frequency(), horizon);
      double* out = t >= first ? values.data() + at * width : scratch.data();
      const bool complete = origin_rows.write(t + 1, target_time, out);
      if (t >= first) {
        if (!complete) throw std::logic_error("direct training origin below the recipe's history requirement");
        targets[at++] = history[t + static_cast<std::size_t>(horizon)].target;
      }
    }
  });
  return assemble_horizon_dataset(rows, std::move(values), std::move(targets), builder.feature_names());
}

VantrelDirectForecaster::VantrelDirectForecaster(LagFeatureConfig lag_config, core::TrainingConfig booster_config,
                                                 std::string_view backend_name)
    : booster_config_(std::move(booster_config)) {
  backend_ = detail::resolve_dense_backend(backend_name);
  lag_builder_ = build_lag_feature_layout(std::move(lag_config));
}

void VantrelDirectForecaster::fit_horizons(const ForecastFrame& frame, std::uint64_t horizon) {
  require_observed_targets(frame, kDirectModel);
  require_regular_frame(frame, kDirectModel);
  require_positive_horizon(horizon);
  check_horizon_history(frame, lag_builder_, horizon, kDirectModel);
  std::vector<HorizonModel> fitted = detail::fit_horizon_models(
      horizon, detail::longest_series(frame), backend_.selected == "cpu", [&](std::uint64_t h) {
        const HorizonDataset data = build_direct_training_rows(frame, lag_builder_, h);
        return fit_one_horizon(booster_config_, backend_.selected, data);
      });
  DirectFittedState state;
  state.frequency = frame.frequency();
  state.models.reserve(fitted.size());
  for (HorizonModel& m : fitted) {
    state.models.push_back(std::move(m.model));
    state.training_rows_by_horizon.push_back(m.training_rows);
  }
  state.training_frame = frame;
  state.flat_models = detail::compile_row_models(state.models);
  fitted_ = std::move(state);
}

ForecastResult VantrelDirectForecaster::predict(std::uint64_t horizon) const {
  require_positive_horizon(horizon);
  if (!fitted_) throw_invalid_input("forecaster must be fitted before predict");
  if (horizon > fitted_->models.size()) {
    throw_invalid_input("direct forecaster was fitted for " + std::to_string(fitted_->models.size()) +
                        " horizons but " + std::to_string(horizon) + " were requested");
  }
  const ForecastFrame& frame = fitted_->training_frame;
  const std::span<const SeriesRange> series = frame.series();
  check_forecast_size(series.size(), horizon);
  const std::vector<detail::RowModel> models = detail::row_models(fitted_->models, fitted_->flat_models);
  const ForecastFrequency frequency = fitted_->frequency;
  const std::size_t width = lag_builder_.width();
  std::vector<std::vector<ForecastPrediction>> per_series(series.size());
  const auto prediction = [&](const detail::LastOrigin& origin, ForecastTimestamp t, std::uint64_t h, double mean) {
    return ForecastPrediction{std::string(origin.series_id()), t, h, std::string(kDirectModel), mean};
  };

  if (backend_.selected == "cpu") {
    detail::run_indexed_tasks(series.size(), [&](std::size_t s) {
      const detail::LastOrigin origin(lag_builder_, frame.series_id(series[s]), frame.series_rows(series[s]));
      std::vector<double> row(width);
      auto& out = per_series[s];
      out.reserve(static_cast<std::size_t>(horizon));
      for (std::uint64_t h = 1; h <= horizon; ++h) {
        const ForecastTimestamp t = advance_timestamp_by_frequency(origin.last_timestamp(), frequency, h);
        origin.write(t, row.data());
        out.push_back(prediction(origin, t, h, detail::predict_row(models[h - 1], row)));
      }
    });
  } else {
    // Horizon by horizon, all series' rows in one dataset, so that the batch prediction can run on
    // the accelerator.
    std::vector<detail::LastOrigin> origins;
    origins.reserve(series.size());
    for (const SeriesRange& range : series) {
      origins.emplace_back(lag_builder_, frame.series_id(range), frame.series_rows(range));
    }
    std::vector<ForecastTimestamp> steps(origins.size());
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      core::interruption_point();
      std::vector<double> values(detail::feature_table_size(origins.size(), width));
      for (std::size_t s = 0; s < origins.size(); ++s) {
        steps[s] = advance_timestamp_by_frequency(origins[s].last_timestamp(), frequency, h);
        origins[s].write(steps[s], values.data() + s * width);
      }
      const core::Dataset dataset = core::dataset_from_values(origins.size(), width, std::move(values));
      const std::vector<double> means = core::predict_regressor(fitted_->models[h - 1], dataset);
      for (std::size_t s = 0; s < origins.size(); ++s) per_series[s].push_back(prediction(origins[s], steps[s], h, means[s]));
    }
  }
  std::vector<ForecastPrediction> predictions;
  predictions.reserve(forecast_row_count(series.size(), horizon));
  for (auto& list : per_series) {
    for (auto& p : list) predictions.push_back(std::move(p));
  }
  return forecast_result_from_predictions(std::move(predictions));
}

json::Value VantrelDirectForecaster::metadata_json() const {
  json::Object out = detail::lag_model_metadata(backend_, booster_config_, lag_builder_);
  out.emplace("model", json::Value(kDirectModel));
  out.emplace("strategy", json::Value("direct"));
  if (fitted_) {
    detail::add_horizon_metadata(out, fitted_->models.size(), fitted_->training_rows_by_horizon);
  }
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting
