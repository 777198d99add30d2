#include "vantrel/forecasting/local/forecasters/kriging_forecaster.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "forecasting/local/forecasters/kriging_metadata.hpp"
#include "forecasting/local/per_series.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/kriging/prediction.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

void require_common_panel_cutoff(const ForecastFrame& frame, std::string_view model) {
  const auto& rows = frame.rows();
  std::optional<ForecastTimestamp> expected;
  for (const SeriesRange& run : frame.series()) {
    if (run.size() == 0) throw_invalid_input("empty series history");
    const ForecastTimestamp cutoff = rows[run.end - 1].timestamp;
    if (!expected) {
      expected = cutoff;
    } else if (cutoff != *expected) {
      throw_invalid_input(std::string(model) + " requires a common panel cutoff timestamp; series " +
                          frame.series_id(run) + " ends at " + forecast_timestamp_message_text(cutoff) +
                          ", expected " + forecast_timestamp_message_text(*expected));
    }
  }
}

KrigingForecaster::KrigingForecaster(std::span<const KrigingCoordinate> coordinates,
                                     const OrdinaryKrigingConfig& config, std::string_view backend_name)
    : config_(validate_kriging_config(config)),
      backend_(core::select_backend_for_operation(backend_name, accel::AcceleratorOperation::PairwiseDistance)) {
  for (const KrigingCoordinate& c : coordinates) coordinates_.insert_or_assign(c.series_id, KrigingPoint{c.x, c.y});
  if (coordinates_.empty()) throw_invalid_input("kriging coordinates must not be empty");
  for (const auto& [id, point] : coordinates_) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
      throw_invalid_input("kriging coordinate for series " + id + " must be finite");
    }
  }
}

void KrigingForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, model_name);
  require_common_panel_cutoff(frame, model_name);
  const LocalPanel panel = local_panel(frame);
  FittedSeriesSet<double> fitted;
  fitted.frequency = frame.frequency();
  fitted.series_ids.reserve(panel.series.size());
  fitted.records.reserve(panel.series.size());
  for (std::size_t s = 0; s < panel.series.size(); ++s) {
    const std::string& id = panel.series.id(s);
    if (coordinates_.find(id) == coordinates_.end()) throw_invalid_input("missing kriging coordinate for series " + id);
    const auto values = panel.series.values(s);
    if (values.empty()) throw_invalid_input("empty series history");
    fitted.series_ids.push_back(id);
    fitted.records.push_back(values.back());
  }
  fitted.last_timestamps = panel.last_timestamps;
  fitted_ = std::move(fitted);
}

ForecastResult KrigingForecaster::predict(std::uint64_t horizon) const {
  require_positive_horizon(horizon);
  if (!fitted_) throw_invalid_input("forecaster must be fitted before predict");
  const FittedSeriesSet<double>& fitted = *fitted_;
  // Before the kriging: a horizon no timestamp or memory can hold fails at once.
  check_forecast_request(fitted.frequency, fitted.last_timestamps, horizon);
  std::vector<KrigingObservation> observations;
  observations.reserve(fitted.size());
  for (std::size_t s = 0; s < fitted.size(); ++s) {
    const auto point = coordinates_.find(fitted.series_ids[s]);
    if (point == coordinates_.end()) {
      throw_invalid_input("missing kriging coordinate for series " + fitted.series_ids[s]);
    }
    observations.push_back({point->second.x, point->second.y, fitted.records[s]});
  }
  const auto kriged = ordinary_kriging_leave_one_out(observations, config_, backend_.selected);
  return detail::predict_series(
      fitted.size(), fitted.frequency, horizon, model_name,
      [&](std::size_t s) { return detail::SeriesOrigin{&fitted.series_ids[s], fitted.last_timestamps[s]}; },
      [&](std::size_t s, std::span<double> means) {
        for (double& mean : means) mean = kriged[s].mean;
      });
}

json::Value KrigingForecaster::metadata_json() const {
  json::Object out;
  out["anisotropy_angle_degrees"] = json::Value(config_.anisotropy_angle_degrees);
  out["anisotropy_scaling"] = json::Value(config_.anisotropy_scaling);
  out["backend"] = detail::backend_selection_object(backend_);
  out["drift"] = json::Value(kriging_drift_lower_name(config_.drift));
  out["max_distance"] = config_.max_distance ? json::Value(*config_.max_distance) : json::Value();
  out["max_neighbors"] = config_.max_neighbors ? json::Value(*config_.max_neighbors) : json::Value();
  out["min_neighbors"] = json::Value(config_.min_neighbors);
  out["model"] = json::Value(model_name);
  out["nugget"] = json::Value(config_.nugget);
  out["range"] = json::Value(config_.range);
  out["series_count"] = json::Value(coordinates_.size());
  out["sill"] = json::Value(config_.sill);
  out["target_policy"] = json::Value("leave_one_series_out");
  out["variogram_model"] = json::Value(variogram_model_lower_name(config_.variogram_model));
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting
