// Prediction and metadata of the spatial piecewise kriging forecaster.

#include <cmath>
#include <unordered_map>
#include <utility>

#include "forecasting/local/forecasters/kriging_metadata.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/forecasting/kriging/errors.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_design.hpp"
#include "vantrel/forecasting/local/forecasters/spatial_piecewise_kriging_forecaster.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"
#include "vantrel/forecasting/local/ranking.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

constexpr std::string_view kSpatialKrigingModel = SpatialPiecewiseKrigingForecaster::model_name;

// The base model's configuration with each series' spatial regressors at its cutoff as the future
// values of every step.
PiecewiseLinearSeasonalConfig carry_kriged_regressors_forward(const PiecewiseLinearSeasonalConfig& base,
                                                              const ForecastFrame& training,
                                                              const std::vector<std::string>& regressors,
                                                              std::uint64_t horizon) {
  std::map<std::string, std::map<std::string, double>> at_cutoff;
  for (const ForecastRow& row : training.rows()) {
    for (const std::string& name : regressors) {
      const auto value = row.covariates.find(name);
      if (value != row.covariates.end()) at_cutoff[row.series_id].insert_or_assign(name, value->second);
    }
  }
  std::size_t lists = 0;
  for (const auto& entry : at_cutoff) lists += entry.second.size();
  check_forecast_size(lists, horizon);
  PiecewiseLinearSeasonalConfig config = base;
  for (const auto& [series, values] : at_cutoff) {
    auto& entry = config.future_regressors_by_series[series];
    for (const auto& [name, value] : values) {
      entry.insert_or_assign(name, std::vector<double>(static_cast<std::size_t>(horizon), value));
    }
  }
  validate_piecewise_linear_seasonal_config(config);
  return config;
}

// The spatial term of one step: shrinkage weight, correction and bounded mean.
struct Corrected {
  double weight = 1.0;
  double mean = 0.0;
};

}  // namespace

std::map<std::string, ResidualCorrection, std::less<>> SpatialPiecewiseKrigingForecaster::krige_residual_corrections()
    const {
  const FittedSpatialPiecewiseKrigingState& fitted = *fitted_;
  std::vector<KrigingObservation> observations;
  observations.reserve(fitted.series.size());
  for (const std::string& id : fitted.series) {
    const auto point = coordinates_.find(id);
    if (point == coordinates_.end()) {
      throw_invalid_input("missing spatial piecewise kriging coordinate for series " + id);
    }
    const auto level = fitted.residual_by_series.find(id);
    if (level == fitted.residual_by_series.end()) throw_invalid_input("missing residual kriging level for series " + id);
    observations.push_back(KrigingObservation{point->second.x, point->second.y, level->second});
  }
  if (observations.size() < 2) {
    throw_invalid_input("residual kriging requires at least two spatial series so each target can be held out");
  }
  std::map<std::string, ResidualCorrection, std::less<>> out;
  std::vector<KrigingObservation> others;
  others.reserve(observations.size() - 1);
  for (std::size_t k = 0; k < observations.size(); ++k) {
    // One kriging system per series: a boundary at which a stop request is honoured.
    core::interruption_point();
    others.clear();
    for (std::size_t i = 0; i < observations.size(); ++i) {
      if (i != k) others.push_back(observations[i]);
    }
    const KrigingPoint target{observations[k].x, observations[k].y};
    ResidualCorrection correction;
    try {
      std::vector<OrdinaryKrigingPrediction> kriged = ordinary_kriging_predict_many(
          others, std::span<const KrigingPoint>(&target, 1), settings_.kriging_config, backend_.selected);
      correction.prediction = std::move(kriged.front());
      for (std::size_t& index : correction.prediction.neighbor_indices) {
        if (index >= k) ++index;
      }
    } catch (const KrigingNeighborShortfall&) {
      if (!settings_.allow_neighbor_fallback) throw;
      // Too few neighbours: no correction, with the spread of all residual levels as its variance.
      double sum = 0.0;
      for (const auto& [id, level] : fitted.residual_by_series) sum += level;
      const double n = static_cast<double>(fitted.residual_by_series.size());
      const double mean = sum / n;
      double squares = 0.0;
      for (const auto& [id, level] : fitted.residual_by_series) squares += (level - mean) * (level - mean);
      correction.prediction = OrdinaryKrigingPrediction{target.x, target.y, 0.0, squares / n, {}, {}};
      correction.fallback = true;
    }
    out.emplace(fitted.series[k], std::move(correction));
  }
  return out;
}

ForecastResult SpatialPiecewiseKrigingForecaster::predict(std::uint64_t horizon) const {
  require_positive_horizon(horizon);
  if (!fitted_) throw_invalid_input("forecaster must be fitted before predict");
  const FittedSpatialPiecewiseKrigingState& fitted = *fitted_;
  const SpatialPiecewiseKrigingMode mode = settings_.mode;
  const bool kriged_mode = mode != SpatialPiecewiseKrigingMode::ResidualKriging;
  const bool residual_mode = mode != SpatialPiecewiseKrigingMode::KrigedRegressors;

  PiecewiseLinearSeasonalForecaster base = fitted.base;
  if (kriged_mode) {
    base = base.with_config(carry_kriged_regressors_forward(base.config(), fitted.training_frame(),
                                                            settings_.spatial_regressors, horizon));
  }
  ForecastResult base_result = base.predict(horizon);
  std::map<std::string, ResidualCorrection, std::less<>> corrections;
  if (residual_mode) corrections = krige_residual_corrections();

  // Explanations of the base forecasts; a document that cannot be built fails the prediction.
  std::unordered_map<std::string, json::Value> components;
  json::Value document = base.components_document(horizon);
  if (json::Value* records = document.is_object() ? &document.as_object()["records"] : nullptr;
      records && records->is_array()) {
    for (json::Value& record : records->as_array()) {
      const json::Value* id = record.find("series_id");
      const json::Value* timestamp = record.find("timestamp");
      const json::Value* h = record.find("horizon");
      std::string key = id && id->is_string() ? id->as_string() : std::string();
      key += '\x1f';
      key += timestamp && timestamp->is_string() ? timestamp->as_string() : std::string();
      key += '\x1f';
      key += std::to_string(h && h->kind() == json::Value::Kind::Unsigned ? h->as_unsigned() : 0);
      components.insert_or_assign(std::move(key), std::move(record));
    }
  }

  const PiecewiseLinearSeasonalConfig& base_config = base.config();
  const bool logistic = base_config.growth == PiecewiseLinearGrowth::Logistic;
  const json::Value* runtime = fitted.fit_metadata.find("runtime_seconds");
  const auto correct = [&](const std::string& series_id, std::uint64_t h, double base_mean,
                           const ResidualCorrection* correction) {
    Corrected out;
    out.weight = smoothing_integer_power(settings_.residual_shrinkage, h - 1);
    const double c = correction ? out.weight * correction->prediction.mean : 0.0;
    out.mean = base_mean + c;
    if (logistic) {
      const PiecewiseCapFloor bounds = resolve_piecewise_cap_floor(series_id, nullptr, h, base_config);
      out.mean = std::fmax(out.mean, bounds.floor);
      if (bounds.cap) out.mean = std::fmin(out.mean, *bounds.cap);
    }
    return out;
  };
  const auto correction_of = [&](const std::string& series_id) -> const ResidualCorrection* {
    const auto found = corrections.find(series_id);
    return found == corrections.end() ? nullptr : &found->second;
  };

  const std::vector<ForecastPrediction>& base_predictions = base_result.predictions();
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastPredictionDetail> details;
  predictions.reserve(base_predictions.size());
  details.reserve(base_predictions.size());
  std::unordered_map<std::string, double> base_means;
  base_means.reserve(base_predictions.size());
  for (const ForecastPrediction& p : base_predictions) {
    const std::string key = forecast_point_key(p.series_id, p.timestamp, p.horizon);
    base_means.insert_or_assign(key, p.mean);
    const ResidualCorrection* correction = correction_of(p.series_id);
    const Corrected c = correct(p.series_id, p.horizon, p.mean, correction);
    predictions.push_back(ForecastPrediction{p.series_id, p.timestamp, p.horizon, std::string(kSpatialKrigingModel), c.mean});

    ForecastPredictionDetail detail;
    detail.series_id = p.series_id;
    detail.timestamp = p.timestamp;
    detail.horizon = p.horizon;
    detail.model = std::string(kSpatialKrigingModel);
    detail.base_mean = p.mean;
    if (correction) {
      detail.spatial_correction = c.mean - p.mean;
      detail.kriging_variance = correction->prediction.variance;
      if (!correction->fallback) {
        for (const std::size_t index : correction->prediction.neighbor_indices) {
          detail.selected_neighbors.push_back(fitted.series[index]);
        }
      }
    }
    if (auto found = components.find(key); found != components.end()) detail.component_decomposition = found->second;
    const auto cutoff = fitted.cutoff_by_series.find(p.series_id);
    json::Object meta;
    meta["correction_magnitude"] = correction ? json::Value(std::abs(c.mean - p.mean)) : json::Value();
    meta["cutoff"] = cutoff != fitted.cutoff_by_series.end() ? json::Value(format_forecast_timestamp(cutoff->second)) : json::Value();
    meta["fit_runtime_seconds"] = runtime ? *runtime : json::Value();
    meta["kriging_variance"] = correction ? json::Value(correction->prediction.variance) : json::Value();
    meta["mode"] = json::Value(spatial_piecewise_kriging_mode_name(mode));
    meta["neighbor_count"] = json::Value(static_cast<std::uint64_t>(detail.selected_neighbors.size()));
    meta["neighbor_fallback"] = json::Value(correction != nullptr && correction->fallback);
    meta["residual_shrinkage"] = json::Value(settings_.residual_shrinkage);
    detail.metadata = json::Value(std::move(meta));
    details.push_back(std::move(detail));
  }

  std::vector<ForecastIntervalPrediction> intervals;
  intervals.reserve(base_result.intervals().size());
  for (const ForecastIntervalPrediction& interval : base_result.intervals()) {
    const std::string key = forecast_point_key(interval.series_id, interval.timestamp, interval.horizon);
    const auto found = base_means.find(key);
    if (found == base_means.end()) throw_invalid_input("missing base prediction for spatial interval " + key);
    const double base_mean = found->second;
    if (base_mean < interval.lower || base_mean > interval.upper) {
      throw_invalid_input("base interval for " + key + " does not contain its prediction mean");
    }
    const ResidualCorrection* correction = correction_of(interval.series_id);
    const Corrected c = correct(interval.series_id, interval.horizon, base_mean, correction);
    const double spread =
        correction ? c.weight * std::sqrt(correction->prediction.variance) *
                         standard_normal_quantile((interval.level + 1.0) * 0.5)
                   : 0.0;
    double lower = c.mean - std::hypot(base_mean - interval.lower, spread);
    double upper = c.mean + std::hypot(interval.upper - base_mean, spread);
    if (logistic) {
      const PiecewiseCapFloor bounds = resolve_piecewise_cap_floor(interval.series_id, nullptr, interval.horizon, base_config);
      lower = std::fmax(lower, bounds.floor);
      if (bounds.cap) upper = std::fmin(upper, *bounds.cap);
    }
    intervals.push_back(ForecastIntervalPrediction{interval.series_id, interval.timestamp, interval.horizon,
                                                   std::string(kSpatialKrigingModel), interval.level, lower, upper});
  }
  return forecast_result_with_details(std::move(predictions), std::move(intervals), std::move(details));
}

json::Value SpatialPiecewiseKrigingForecaster::metadata_json() const {
  const OrdinaryKrigingConfig& k = settings_.kriging_config;
  const PiecewiseLinearSeasonalConfig base = base_config_for_fit();
  json::Object piecewise;
  piecewise["growth"] = json::Value(base.growth == PiecewiseLinearGrowth::Flat       ? "flat"
                                    : base.growth == PiecewiseLinearGrowth::Logistic ? "logistic"
                                                                                     : "linear");
  piecewise["component_mode"] =
      json::Value(base.component_mode == PiecewiseLinearComponentMode::Multiplicative ? "multiplicative" : "additive");
  piecewise["changepoints"] = json::Value(base.changepoints);
  piecewise["weekly_fourier_order"] = json::Value(base.weekly_fourier_order);
  piecewise["daily_fourier_order"] = json::Value(base.daily_fourier_order);
  piecewise["yearly_fourier_order"] = json::Value(base.yearly_fourier_order);
  json::Array extra;
  for (const std::string& name : base.extra_regressors) extra.emplace_back(name);
  piecewise["extra_regressors"] = json::Value(std::move(extra));

  json::Object variogram;
  variogram["range"] = json::Value(k.range);
  variogram["nugget"] = json::Value(k.nugget);
  variogram["sill"] = json::Value(k.sill);
  variogram["anisotropy_angle_degrees"] = json::Value(k.anisotropy_angle_degrees);
  variogram["anisotropy_scaling"] = json::Value(k.anisotropy_scaling);
  variogram["variogram_model"] = json::Value(variogram_model_lower_name(k.variogram_model));
  variogram["drift"] = json::Value(kriging_drift_lower_name(k.drift));
  variogram["max_neighbors"] = k.max_neighbors ? json::Value(*k.max_neighbors) : json::Value();
  variogram["min_neighbors"] = json::Value(k.min_neighbors);
  variogram["max_distance"] = k.max_distance ? json::Value(*k.max_distance) : json::Value();

  json::Array regressors;
  for (const std::string& name : settings_.spatial_regressors) regressors.emplace_back(name);

  json::Object out;
  out["allow_neighbor_fallback"] = json::Value(settings_.allow_neighbor_fallback);
  out["backend"] = detail::backend_selection_object(backend_);
  out["fit"] = fitted_ ? fitted_->fit_metadata : json::Value(json::Object{});
  out["mode"] = json::Value(spatial_piecewise_kriging_mode_name(settings_.mode));
  out["model"] = json::Value(kSpatialKrigingModel);
  out["piecewise"] = json::Value(std::move(piecewise));
  out["residual_shrinkage"] = json::Value(settings_.residual_shrinkage);
  out["series_count"] = json::Value(static_cast<std::uint64_t>(coordinates_.size()));
  out["spatial_regressors"] = json::Value(std::move(regressors));
  out["variogram"] = json::Value(std::move(variogram));
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting
