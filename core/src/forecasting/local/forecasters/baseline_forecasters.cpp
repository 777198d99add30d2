#include "vantrel/forecasting/local/forecasters/baseline_forecasters.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "forecasting/local/forecasters/unfitted.hpp"
#include "forecasting/local/per_series.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/local/algorithms/baselines.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

using detail::kUnfitted;

enum class Anchor { FitFrame, LastHistoryRow };

// The state built from the observed rows, anchored on the rows given to fit.
FittedLocalState observed_state(const ForecastFrame& frame, std::string_view model) {
  const std::vector<ForecastRow>& rows = frame.rows();
  // A frame without missing targets is its own observed frame: no copy to drop nothing.
  if (std::none_of(rows.begin(), rows.end(), [](const ForecastRow& r) { return std::isnan(r.target); })) {
    return build_history_by_series(frame, rows);
  }
  const ForecastFrame observed = drop_missing_target_rows(frame, model);
  return build_history_by_series(observed, rows);
}

// The checked state of a seasonal model: observed targets, regular history, its own rows as anchors.
FittedLocalState regular_state(const ForecastFrame& frame, std::string_view model) {
  require_observed_targets(frame, model);
  require_regular_frame(frame, model);
  return build_history_by_series(frame, frame.rows());
}

// Every series of the state in id order; `mean(values, h)` gives step h from its observed values.
// A state read from a saved file is not refitted, so a model that reads a whole season checks that
// each history still holds one (`required_rows`, with the fit's reason text).
template <class Mean>
ForecastResult predict_state(const std::optional<FittedLocalState>& fitted, std::uint64_t horizon,
                             std::string_view model, Anchor anchor, Mean&& mean, std::uint64_t required_rows = 0,
                             std::string_view reason = {}) {
  require_positive_horizon(horizon);
  if (!fitted) throw_invalid_input(kUnfitted);
  const FittedLocalState& state = *fitted;
  if (required_rows > 1) require_rows_per_series(state, model, required_rows, reason);
  std::vector<const std::pair<const std::string, std::vector<ForecastRow>>*> series;
  series.reserve(state.history_by_series.size());
  for (const auto& entry : state.history_by_series) series.push_back(&entry);
  return detail::predict_series(
      series.size(), state.frame.frequency(), horizon, model,
      [&](std::size_t s) {
        const auto& [id, rows] = *series[s];
        // An empty history fails with the series' other errors, in series order.
        ForecastTimestamp origin = rows.empty() ? ForecastTimestamp::min() : rows.back().timestamp;
        if (anchor == Anchor::FitFrame) {
          const auto found = state.anchor_timestamp_by_series.find(id);
          if (found != state.anchor_timestamp_by_series.end()) origin = found->second;
        }
        return detail::SeriesOrigin{&id, origin};
      },
      [&](std::size_t s, std::span<double> means) {
        const std::vector<ForecastRow>& rows = series[s]->second;
        if (rows.empty()) throw_invalid_input("empty series history");
        std::vector<double> values(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) values[i] = rows[i].target;
        for (std::size_t k = 0; k < means.size(); ++k) means[k] = mean(std::span<const double>(values), k + 1);
      });
}

json::Value model_object(std::string_view model) {
  json::Object out;
  out["model"] = json::Value(model);
  return json::Value(std::move(out));
}

}  // namespace

void NaiveForecaster::fit(const ForecastFrame& frame) { record_.fitted = observed_state(frame, name()); }

ForecastResult NaiveForecaster::predict(std::uint64_t horizon) const {
  return predict_state(record_.fitted, horizon, name(), Anchor::FitFrame,
                       [](std::span<const double> values, std::uint64_t) { return naive_mean(values); });
}

json::Value NaiveForecaster::metadata_json() const { return model_object(name()); }

SeasonalNaiveForecaster::SeasonalNaiveForecaster(std::uint64_t season_length)
    : SeasonalNaiveForecaster(SeasonalNaiveForecasterRecord{season_length, std::nullopt}) {}

SeasonalNaiveForecaster::SeasonalNaiveForecaster(SeasonalNaiveForecasterRecord record) : record_(std::move(record)) {
  if (record_.season_length == 0) throw_invalid_input("season_length must be positive");
}

void SeasonalNaiveForecaster::fit(const ForecastFrame& frame) {
  FittedLocalState state = regular_state(frame, name());
  require_rows_per_series(state, name(), record_.season_length, "one complete requested season");
  record_.fitted = std::move(state);
}

ForecastResult SeasonalNaiveForecaster::predict(std::uint64_t horizon) const {
  const std::uint64_t m = record_.season_length;
  return predict_state(
      record_.fitted, horizon, name(), Anchor::LastHistoryRow,
      [&](std::span<const double> values, std::uint64_t h) { return seasonal_naive_mean(values, m, h); }, m,
      "one complete requested season");
}

json::Value SeasonalNaiveForecaster::metadata_json() const {
  json::Value out = model_object(name());
  out.as_object()["season_length"] = json::Value(record_.season_length);
  return out;
}

WindowAverageForecaster::WindowAverageForecaster(std::uint64_t window_size) : window_size_(window_size) {
  if (window_size == 0) throw_invalid_input("window_size must be positive");
}

void WindowAverageForecaster::fit(const ForecastFrame& frame) {
  FittedLocalState state = observed_state(frame, name());
  require_rows_per_series(state, name(), window_size_, "the requested averaging window");
  fitted_ = std::move(state);
}

ForecastResult WindowAverageForecaster::predict(std::uint64_t horizon) const {
  return predict_state(fitted_, horizon, name(), Anchor::FitFrame,
                       [&](std::span<const double> values, std::uint64_t) { return window_average_mean(values, window_size_); });
}

json::Value WindowAverageForecaster::metadata_json() const {
  json::Value out = model_object(name());
  out.as_object()["window_size"] = json::Value(window_size_);
  return out;
}

SeasonalWindowAverageForecaster::SeasonalWindowAverageForecaster(std::uint64_t season_length, std::uint64_t window_count)
    : season_length_(season_length), window_count_(window_count) {
  if (season_length == 0) throw_invalid_input("season_length must be positive");
  if (window_count == 0) throw_invalid_input("seasonal window_count must be positive");
}

void SeasonalWindowAverageForecaster::fit(const ForecastFrame& frame) {
  FittedLocalState state = regular_state(frame, name());
  if (season_length_ > UINT64_MAX / window_count_) {
    throw_invalid_input("seasonal window history requirement overflowed the unsigned 64-bit range");
  }
  require_rows_per_series(state, name(), season_length_ * window_count_,
                          "the requested number of complete seasonal windows");
  fitted_ = std::move(state);
}

ForecastResult SeasonalWindowAverageForecaster::predict(std::uint64_t horizon) const {
  return predict_state(fitted_, horizon, name(), Anchor::LastHistoryRow, [&](std::span<const double> values, std::uint64_t h) {
    return seasonal_window_average_mean(values, season_length_, window_count_, h);
  });
}

json::Value SeasonalWindowAverageForecaster::metadata_json() const {
  json::Value out = model_object(name());
  out.as_object()["season_length"] = json::Value(season_length_);
  out.as_object()["window_count"] = json::Value(window_count_);
  return out;
}

}  // namespace vantrel::forecasting
