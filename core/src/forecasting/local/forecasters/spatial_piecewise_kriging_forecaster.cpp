// Construction and fit of the spatial piecewise kriging forecaster.

#include "vantrel/forecasting/local/forecasters/spatial_piecewise_kriging_forecaster.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <utility>

#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/core/utilities.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

[[noreturn]] void missing_coordinate(std::string_view series_id) {
  throw_invalid_input("missing spatial piecewise kriging coordinate for series " + std::string(series_id));
}

// (count, sum of squares) of the residuals of series [begin, end), split in halves down to one
// series, so the sum's rounding depends on the series alone.
std::pair<std::size_t, double> residual_squares(const std::vector<const FittedPiecewiseLinearSeasonalSeries*>& series,
                                                std::size_t begin, std::size_t end) {
  if (end - begin == 1) {
    double sum = 0.0;
    for (const double r : series[begin]->residuals) sum += r * r;
    return {series[begin]->residuals.size(), sum};
  }
  const std::size_t middle = begin + (end - begin) / 2;
  const auto left = residual_squares(series, begin, middle);
  const auto right = residual_squares(series, middle, end);
  return {left.first + right.first, left.second + right.second};
}

double residual_rmse(const FittedPiecewiseLinearSeasonalState& state) {
  std::vector<const FittedPiecewiseLinearSeasonalSeries*> series;
  series.reserve(state.series.size());
  for (const auto& entry : state.series) series.push_back(&entry.second);
  if (series.empty()) return 0.0;
  const auto [count, squares] = residual_squares(series, 0, series.size());
  return count == 0 ? 0.0 : std::sqrt(squares / static_cast<double>(count));
}

}  // namespace

SpatialPiecewiseKrigingMode parse_spatial_piecewise_kriging_mode(std::string_view text) {
  std::string normalised(core::trim_unicode_space(text));
  for (char& c : normalised) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
  }
  if (normalised == "kriged_regressors" || normalised == "regressors") return SpatialPiecewiseKrigingMode::KrigedRegressors;
  if (normalised == "residual_kriging" || normalised == "residual") return SpatialPiecewiseKrigingMode::ResidualKriging;
  if (normalised == "hybrid") return SpatialPiecewiseKrigingMode::Hybrid;
  throw_invalid_input("unsupported spatial piecewise kriging mode " + normalised +
                      "; expected kriged_regressors, residual_kriging, or hybrid");
}

std::string_view spatial_piecewise_kriging_mode_name(SpatialPiecewiseKrigingMode mode) {
  switch (mode) {
    case SpatialPiecewiseKrigingMode::KrigedRegressors:
      return "kriged_regressors";
    case SpatialPiecewiseKrigingMode::Hybrid:
      return "hybrid";
    case SpatialPiecewiseKrigingMode::ResidualKriging:
      break;
  }
  return "residual_kriging";
}

PiecewiseLinearSeasonalConfig spatial_piecewise_default_base_config() {
  PiecewiseLinearSeasonalConfig config;
  config.uncertainty_seed = 14172834030107287843ULL;
  return config;
}

SpatialPiecewiseKrigingForecaster::SpatialPiecewiseKrigingForecaster(SpatialPiecewiseKrigingSettings settings,
                                                                     std::string_view backend_name)
    : settings_(std::move(settings)) {
  const SpatialPiecewiseKrigingSettings& s = settings_;
  validate_kriging_config(s.kriging_config);
  for (const KrigingCoordinate& c : s.coordinates) coordinates_.insert_or_assign(c.series_id, KrigingPoint{c.x, c.y});
  if (coordinates_.empty()) throw_invalid_input("spatial piecewise kriging coordinates must not be empty");
  for (const auto& [id, point] : coordinates_) {
    if (id.empty()) throw_invalid_input("spatial piecewise kriging series ids must not be empty");
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
      throw_invalid_input("spatial piecewise kriging coordinate for series " + id + " must be finite");
    }
  }
  if (!std::isfinite(s.residual_shrinkage) || s.residual_shrinkage < 0.0 || s.residual_shrinkage > 1.0) {
    throw_invalid_input("residual_shrinkage must be finite and in [0, 1]");
  }
  if (s.mode != SpatialPiecewiseKrigingMode::ResidualKriging && s.spatial_regressors.empty()) {
    throw_invalid_input("kriged_regressors and hybrid modes require at least one spatial_regressor");
  }
  std::vector<std::string> sorted = s.spatial_regressors;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    throw_invalid_input("spatial_regressors must not contain duplicates");
  }
  for (const std::string& name : s.spatial_regressors) {
    if (name.empty()) throw_invalid_input("spatial_regressors must not contain empty names");
    bool leaks = s.base_config.future_regressors.count(name) != 0;
    for (const auto& [series, lists] : s.base_config.future_regressors_by_series) leaks = leaks || lists.count(name) != 0;
    if (leaks) throw_invalid_input("future spatial regressor " + name + " would leak future observations");
  }
  validate_piecewise_linear_seasonal_config(s.base_config);
  backend_ = core::select_backend_for_operation(backend_name, accel::AcceleratorOperation::PairwiseDistance);
}

PiecewiseLinearSeasonalConfig SpatialPiecewiseKrigingForecaster::base_config_for_fit() const {
  PiecewiseLinearSeasonalConfig config = settings_.base_config;
  if (settings_.mode == SpatialPiecewiseKrigingMode::ResidualKriging) return config;
  for (const std::string& name : settings_.spatial_regressors) {
    if (std::find(config.extra_regressors.begin(), config.extra_regressors.end(), name) == config.extra_regressors.end()) {
      config.extra_regressors.push_back(name);
    }
  }
  return config;
}

PiecewiseLinearSeasonalConfig spatial_piecewise_base_config(const SpatialPiecewiseKrigingForecaster& forecaster) {
  return forecaster.base_config_for_fit();
}

ForecastFrame SpatialPiecewiseKrigingForecaster::krige_spatial_regressors(const ForecastFrame& frame) const {
  std::vector<ForecastRow> rows = frame.rows();
  std::map<ForecastTimestamp, std::vector<std::size_t>> by_timestamp;
  for (std::size_t i = 0; i < rows.size(); ++i) by_timestamp[rows[i].timestamp].push_back(i);
  const auto point_of = [&](const ForecastRow& row) {
    const auto found = coordinates_.find(row.series_id);
    if (found == coordinates_.end()) missing_coordinate(row.series_id);
    return found->second;
  };
  std::vector<KrigingObservation> observations;
  std::vector<KrigingPoint> targets;
  for (const std::string& name : settings_.spatial_regressors) {
    for (const auto& [timestamp, group] : by_timestamp) {
      // One kriging per regressor and timestamp: a boundary at which a stop request is honoured.
      core::interruption_point();
      observations.clear();
      targets.clear();
      for (const std::size_t i : group) {
        const auto value = rows[i].covariates.find(name);
        if (value == rows[i].covariates.end()) continue;
        const KrigingPoint point = point_of(rows[i]);
        observations.push_back(KrigingObservation{point.x, point.y, value->second});
      }
      if (observations.empty()) {
        throw_invalid_input("spatial regressor " + name + " has no observed cutoff-safe values");
      }
      for (const std::size_t i : group) targets.push_back(point_of(rows[i]));
      const std::vector<OrdinaryKrigingPrediction> kriged =
          ordinary_kriging_predict_many(observations, targets, settings_.kriging_config, backend_.selected);
      for (std::size_t k = 0; k < group.size(); ++k) rows[group[k]].covariates.insert_or_assign(name, kriged[k].mean);
    }
  }
  // The kriged field is what the base model reads at every timestamp, so each spatial regressor
  // becomes a known-future covariate; a role the caller gave it (historical, static) gives way, as a
  // covariate belongs to one role only.
  ForecastFrameMetadata metadata = frame.metadata();
  for (const std::string& name : settings_.spatial_regressors) {
    for (auto* role : {&metadata.static_covariates, &metadata.historical_covariates}) {
      role->erase(std::remove(role->begin(), role->end(), name), role->end());
    }
    auto& known = metadata.known_future_covariates;
    if (std::find(known.begin(), known.end(), name) == known.end()) known.push_back(name);
  }
  return forecast_frame_new(std::move(rows), frame.frequency(), std::move(metadata));
}

void SpatialPiecewiseKrigingForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, model_name);
  require_common_panel_cutoff(frame, model_name);
  for (const SeriesRange& run : frame.series()) {
    if (coordinates_.find(frame.series_id(run)) == coordinates_.end()) missing_coordinate(frame.series_id(run));
  }
  const auto started = std::chrono::steady_clock::now();
  PiecewiseLinearSeasonalConfig base_config = base_config_for_fit();
  const ForecastFrame training =
      settings_.mode == SpatialPiecewiseKrigingMode::ResidualKriging ? frame : krige_spatial_regressors(frame);
  validate_piecewise_linear_seasonal_config(base_config);
  PiecewiseLinearSeasonalForecaster base(std::move(base_config));
  base.fit(training);
  const FittedPiecewiseLinearSeasonalState& state = *base.fitted();

  FittedSpatialPiecewiseKrigingState fitted{std::move(base), {}, {}, {}, json::Value()};
  for (const SeriesRange& run : training.series()) {
    const std::string& id = training.series_id(run);
    const auto found = state.series.find(id);
    if (found == state.series.end()) {
      throw_invalid_input("missing fitted base series for spatial piecewise kriging series " + id);
    }
    const std::vector<double>& residuals = found->second.residuals;
    if (residuals.empty()) throw_invalid_input("series " + id + " has no residuals for residual kriging");
    if (!std::isfinite(residuals.back())) throw_invalid_input("series " + id + " residual is not finite");
    if (run.size() == 0) throw_invalid_input("empty series history");
    fitted.residual_by_series.insert_or_assign(id, residuals.back());
    fitted.series.push_back(id);
    fitted.cutoff_by_series.insert_or_assign(id, training.rows()[run.end - 1].timestamp);
  }
  std::sort(fitted.series.begin(), fitted.series.end());

  json::Object cutoffs;
  for (const auto& [id, cutoff] : fitted.cutoff_by_series) {
    cutoffs[id] = json::Value(format_forecast_timestamp(cutoff));
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  json::Object metadata;
  metadata["cutoffs"] = json::Value(std::move(cutoffs));
  const double rmse = residual_rmse(state);
  metadata["residual_rmse"] = std::isfinite(rmse) ? json::Value(rmse) : json::Value();
  metadata["runtime_seconds"] =
      json::Value(static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9);
  fitted.fit_metadata = json::Value(std::move(metadata));
  fitted_ = std::move(fitted);
}

}  // namespace vantrel::forecasting
