#include "vantrel/forecasting/target_transform.hpp"

#include <cmath>
#include <stdexcept>

#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

namespace js = vantrel::json;

namespace {

constexpr std::string_view kScaler = "local_standard_scaler";
constexpr std::string_view kLog1p = "log1p";

const LocalScaleStats& stats_of(const LocalStandardScaler& state, const std::string& series_id) {
  const auto it = state.stats.find(series_id);
  if (it == state.stats.end()) core::throw_invalid_input("missing local scale stats for series " + series_id);
  return it->second;
}

js::Value optional_value(const std::optional<js::Value>& value) { return value ? *value : js::Value(); }

js::Value detail_metadata(std::string_view transform, const ForecastPredictionDetail& inner,
                          std::optional<double> inner_kriging_variance, bool with_variance) {
  js::Object metadata;
  if (with_variance) {
    metadata.emplace("inner_kriging_variance", inner_kriging_variance ? js::Value(*inner_kriging_variance) : js::Value());
  }
  metadata.emplace("inner_metadata", optional_value(inner.metadata));
  metadata.emplace("inner_model", js::Value(inner.model));
  metadata.emplace("target_transform", js::Value(transform));
  return js::Value(std::move(metadata));
}

// max(expm1(x), 0), a NaN result counting as 0.
double expm1_clamped(double x) {
  const double y = std::expm1(x);
  return std::isnan(y) || y < 0.0 ? 0.0 : y;
}

// (target - mean) / scale of one series' rows, appended in their order.
void standardize_rows(std::span<const ForecastRow> rows, double mean, double scale, std::vector<ForecastRow>& out) {
  for (const ForecastRow& row : rows) {
    out.push_back(forecast_row_new(row.series_id, row.timestamp, row.covariates, (row.target - mean) / scale));
  }
}

}  // namespace

ForecastFrame fit_local_standard_scaler(LocalStandardScaler& state, const ForecastFrame& frame) {
  std::map<std::string, LocalScaleStats> stats;
  std::vector<ForecastRow> rows;
  rows.reserve(frame.rows().size());
  for (const SeriesRange& range : frame.series()) {
    const std::span<const ForecastRow> series = frame.series_rows(range);
    if (series.empty()) core::throw_invalid_input("local standard scaler requires at least one row per series");
    const double n = static_cast<double>(series.size());
    double sum = -0.0;
    for (const ForecastRow& row : series) sum += row.target;
    const double mean = sum / n;
    if (!std::isfinite(mean)) core::throw_invalid_input("local standard scaler produced non-finite stats");
    double squares = -0.0;
    for (const ForecastRow& row : series) squares += (row.target - mean) * (row.target - mean);
    const double std_dev = std::sqrt(squares / n);
    const double scale = std_dev > state.min_scale || std::isnan(state.min_scale) ? std_dev : state.min_scale;
    if (!std::isfinite(scale)) core::throw_invalid_input("local standard scaler produced non-finite stats");
    stats.insert_or_assign(frame.series_id(range), LocalScaleStats{mean, scale});
    standardize_rows(series, mean, scale, rows);
  }
  state.stats = std::move(stats);
  return forecast_frame_new(std::move(rows), frame.frequency(), frame.metadata());
}

ForecastResult invert_local_standard_scaler(const LocalStandardScaler& state, ForecastResult result,
                                            std::string_view name) {
  // Each take moves out one list only.
  std::vector<ForecastIntervalPrediction> intervals = std::move(result).take_intervals();
  std::vector<ForecastPredictionDetail> details = std::move(result).take_details();
  std::vector<ForecastPrediction> predictions = std::move(result).take_predictions();
  for (ForecastPrediction& p : predictions) {
    const LocalScaleStats& s = stats_of(state, p.series_id);
    p.mean = p.mean * s.scale + s.mean;
    p.model = name;
  }
  for (ForecastIntervalPrediction& interval : intervals) {
    const LocalScaleStats& s = stats_of(state, interval.series_id);
    interval.lower = s.mean + s.scale * interval.lower;
    interval.upper = s.mean + s.scale * interval.upper;
    interval.model = name;
  }
  for (ForecastPredictionDetail& d : details) {
    const LocalScaleStats& s = stats_of(state, d.series_id);
    if (d.base_mean) d.base_mean = *d.base_mean * s.scale + s.mean;
    if (d.spatial_correction) d.spatial_correction = *d.spatial_correction * s.scale;
    if (d.kriging_variance) d.kriging_variance = *d.kriging_variance * (s.scale * s.scale);
    d.component_decomposition = target_transform_metadata_value(d.component_decomposition, kScaler);
    d.metadata = detail_metadata(kScaler, d, std::nullopt, false);
    d.model = name;
  }
  return forecast_result_with_details(std::move(predictions), std::move(intervals), std::move(details));
}

js::Value local_standard_scaler_metadata(const LocalStandardScaler& state) {
  js::Object stats;
  for (const auto& [series_id, s] : state.stats) {
    js::Object entry;
    entry.emplace("mean", js::Value(s.mean));
    entry.emplace("scale", js::Value(s.scale));
    stats.emplace(series_id, js::Value(std::move(entry)));
  }
  js::Object description;
  description.emplace("min_scale", js::Value(state.min_scale));
  description.emplace("series_count", js::Value(static_cast<std::uint64_t>(state.stats.size())));
  description.emplace("stats", js::Value(std::move(stats)));
  description.emplace("transform", js::Value(kScaler));
  return js::Value(std::move(description));
}

ForecastFrame log1p_transform_frame(const ForecastFrame& frame) {
  std::vector<ForecastRow> rows;
  rows.reserve(frame.rows().size());
  for (const ForecastRow& row : frame.rows()) {
    if (row.target < 0.0) core::throw_invalid_input("log1p target transform requires nonnegative targets");
    rows.push_back(forecast_row_new(row.series_id, row.timestamp, row.covariates, std::log1p(row.target)));
  }
  return forecast_frame_new(std::move(rows), frame.frequency(), frame.metadata());
}

ForecastResult invert_log1p(ForecastResult result, std::string_view name) {
  // Each take moves out one list only.
  std::vector<ForecastIntervalPrediction> intervals = std::move(result).take_intervals();
  std::vector<ForecastPredictionDetail> details = std::move(result).take_details();
  std::vector<ForecastPrediction> predictions = std::move(result).take_predictions();
  for (ForecastPrediction& p : predictions) {
    p.mean = expm1_clamped(p.mean);
    p.model = name;
  }
  for (ForecastIntervalPrediction& interval : intervals) {
    interval.lower = expm1_clamped(interval.lower);
    interval.upper = expm1_clamped(interval.upper);
    interval.model = name;
  }
  for (ForecastPredictionDetail& d : details) {
    if (d.base_mean) {
      const double base = *d.base_mean;
      if (d.spatial_correction) d.spatial_correction = expm1_clamped(base + *d.spatial_correction) - expm1_clamped(base);
      d.base_mean = expm1_clamped(base);
    } else if (d.spatial_correction) {
      core::throw_invalid_input("cannot invert log1p spatial correction without base_mean for series " + d.series_id +
                                " at " + forecast_timestamp_message_text(d.timestamp));
    }
    const std::optional<double> inner_variance = d.kriging_variance;
    d.kriging_variance.reset();
    d.component_decomposition = target_transform_metadata_value(d.component_decomposition, kLog1p);
    d.metadata = detail_metadata(kLog1p, d, inner_variance, true);
    d.model = name;
  }
  return forecast_result_with_details(std::move(predictions), std::move(intervals), std::move(details));
}

std::optional<js::Value> target_transform_metadata_value(const std::optional<js::Value>& component_decomposition,
                                                         std::string_view transform_name) {
  if (!component_decomposition) return std::nullopt;
  js::Object wrapped;
  wrapped.emplace("scale", js::Value("inner_transformed_target"));
  wrapped.emplace("target_transform", js::Value(transform_name));
  wrapped.emplace("value", *component_decomposition);
  std::optional<js::Value> out;
  out.emplace(std::move(wrapped));
  return out;
}

// ---- the wrapper ----

TargetTransformedForecaster::TargetTransformedForecaster(ForecastingModelPtr inner, std::string name,
                                                         std::optional<LocalStandardScaler> scaler)
    : inner_(std::move(inner)), name_(std::move(name)), scaler_(std::move(scaler)) {
  if (!inner_) throw std::logic_error("a target transform needs an inner forecaster");
}

TargetTransformedForecaster TargetTransformedForecaster::local_standard_scaler(ForecastingModelPtr inner,
                                                                               std::string name, double min_scale) {
  return TargetTransformedForecaster(std::move(inner), std::move(name), LocalStandardScaler{min_scale, {}});
}

TargetTransformedForecaster TargetTransformedForecaster::log1p(ForecastingModelPtr inner, std::string name) {
  return TargetTransformedForecaster(std::move(inner), std::move(name), std::nullopt);
}

TargetTransformedForecaster::TargetTransformedForecaster(const TargetTransformedForecaster& other)
    : ForecastingModel(other), inner_(other.inner_->clone()), name_(other.name_), scaler_(other.scaler_) {}

TargetTransformedForecaster& TargetTransformedForecaster::operator=(const TargetTransformedForecaster& other) {
  if (this != &other) *this = TargetTransformedForecaster(other);
  return *this;
}

void TargetTransformedForecaster::fit(const ForecastFrame& frame) {
  for (const ForecastRow& row : frame.rows()) {
    if (std::isnan(row.target)) {
      core::throw_invalid_input(name_ +
                                " requires observed finite targets; drop missing target rows or use a model that "
                                "supports allow_missing_targets");
    }
  }
  const ForecastFrame transformed = scaler_ ? fit_local_standard_scaler(*scaler_, frame) : log1p_transform_frame(frame);
  inner_->fit(transformed);
}

ForecastResult TargetTransformedForecaster::predict(std::uint64_t horizon) const {
  ForecastResult inner = inner_->predict(horizon);
  return scaler_ ? invert_local_standard_scaler(*scaler_, std::move(inner), name_) : invert_log1p(std::move(inner), name_);
}

js::Value TargetTransformedForecaster::metadata_json() const {
  js::Value description;
  if (scaler_) {
    description = local_standard_scaler_metadata(*scaler_);
  } else {
    js::Object log1p;
    log1p.emplace("inverse", js::Value("expm1_clamped_nonnegative"));
    log1p.emplace("transform", js::Value(kLog1p));
    description = js::Value(std::move(log1p));
  }
  js::Object metadata;
  metadata.emplace("inner", inner_->metadata_json());
  metadata.emplace("mode", js::Value(name_));
  metadata.emplace("target_transform", std::move(description));
  return js::Value(std::move(metadata));
}

ForecastingModelPtr TargetTransformedForecaster::clone() const {
  return std::make_unique<TargetTransformedForecaster>(*this);
}

}  // namespace vantrel::forecasting
