#pragma once

// The forecast result: what every forecaster returns. Point predictions, optional prediction
// intervals and optional per-prediction details, each list in ascending (series id, timestamp,
// horizon, model[, level]) order, with no duplicates and no interval or detail that belongs to no
// prediction. Results are made only by the three checking constructors below; failures throw
// core::ModelError (invalid input).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/timestamp.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::json {
class Writer;
}

namespace vantrel::forecasting {

struct ForecastPrediction {
  std::string series_id;
  ForecastTimestamp timestamp;
  std::uint64_t horizon = 0;  // steps ahead, 1 for the first
  std::string model;
  double mean = 0.0;

  friend bool operator==(const ForecastPrediction&, const ForecastPrediction&) = default;
};

struct ForecastIntervalPrediction {
  std::string series_id;
  ForecastTimestamp timestamp;
  std::uint64_t horizon = 0;
  std::string model;
  double level = 0.0;  // nominal coverage, in (0, 1)
  double lower = 0.0;
  double upper = 0.0;

  friend bool operator==(const ForecastIntervalPrediction&, const ForecastIntervalPrediction&) = default;
};

struct ForecastPredictionDetail {
  std::string series_id;
  ForecastTimestamp timestamp;
  std::uint64_t horizon = 0;
  std::string model;
  std::optional<double> base_mean;
  std::optional<double> spatial_correction;
  std::optional<double> kriging_variance;  // not negative
  std::vector<std::string> selected_neighbors;
  std::optional<json::Value> component_decomposition;
  std::optional<json::Value> metadata;

  friend bool operator==(const ForecastPredictionDetail&, const ForecastPredictionDetail&) = default;
};

class ForecastResult {
 public:
  const std::vector<ForecastPrediction>& predictions() const noexcept { return predictions_; }
  const std::vector<ForecastIntervalPrediction>& intervals() const noexcept { return intervals_; }
  const std::vector<ForecastPredictionDetail>& details() const noexcept { return details_; }

  // The lists moved out, for callers that relabel rows and build a new result.
  std::vector<ForecastPrediction> take_predictions() && { return std::move(predictions_); }
  std::vector<ForecastIntervalPrediction> take_intervals() && { return std::move(intervals_); }
  std::vector<ForecastPredictionDetail> take_details() && { return std::move(details_); }

  friend bool operator==(const ForecastResult&, const ForecastResult&) = default;

 private:
  friend ForecastResult forecast_result_from_predictions(std::vector<ForecastPrediction>);
  friend ForecastResult forecast_result_with_intervals(std::vector<ForecastPrediction>,
                                                       std::vector<ForecastIntervalPrediction>);
  friend ForecastResult forecast_result_with_details(std::vector<ForecastPrediction>,
                                                     std::vector<ForecastIntervalPrediction>,
                                                     std::vector<ForecastPredictionDetail>);
  ForecastResult() = default;

  std::vector<ForecastPrediction> predictions_;
  std::vector<ForecastIntervalPrediction> intervals_;
  std::vector<ForecastPredictionDetail> details_;
};

// "forecast result must contain at least one prediction"; per prediction in input order "forecast
// horizon values must be positive", "forecast means must be finite"; then, sorted, "duplicate
// forecast prediction for series {}, timestamp {}, horizon {}, model {}".
ForecastResult forecast_result_from_predictions(std::vector<ForecastPrediction> predictions);

// The prediction checks, then per interval "forecast interval horizon values must be positive",
// "forecast interval levels must be finite and in (0, 1)", "forecast interval bounds must be
// finite", "forecast interval lower bounds must not exceed upper bounds", "forecast interval has no
// matching prediction for series {}, timestamp {}, horizon {}, model {}"; then, sorted, "duplicate
// forecast interval level {} for series {}, timestamp {}, horizon {}, model {}". Finally every level
// must survive the records form (result_records.hpp): "forecast interval level {} cannot be written
// to result records: its label {} does not encode a level in (0, 1)" and "forecast interval levels
// {} and {} cannot both be written to result records: their labels encode the same level".
ForecastResult forecast_result_with_intervals(std::vector<ForecastPrediction> predictions,
                                              std::vector<ForecastIntervalPrediction> intervals);

// The interval checks, then per detail "forecast detail horizon values must be positive", "forecast
// detail {} values must be finite", "forecast detail kriging_variance values must be nonnegative",
// "forecast detail has no matching prediction for series {}, timestamp {}, horizon {}, model {}";
// then, sorted, "duplicate forecast detail for series {}, timestamp {}, horizon {}, model {}".
ForecastResult forecast_result_with_details(std::vector<ForecastPrediction> predictions,
                                            std::vector<ForecastIntervalPrediction> intervals,
                                            std::vector<ForecastPredictionDetail> details);

// The number of rows of a forecast of `horizon` steps for `series_count` series, checked before
// anything is reserved: a horizon beyond 2147483647 steps fails with "forecast horizon is too large",
// and a row count beyond what memory can hold throws std::bad_alloc.
std::size_t forecast_row_count(std::size_t series_count, std::uint64_t horizon);

// series id, U+001F, the written timestamp, U+001F, the horizon, U+001F, model.
std::string forecast_key(std::string_view series_id, ForecastTimestamp timestamp, std::uint64_t horizon,
                         std::string_view model);

// ---- JSON object form ----

// {"series_id", "timestamp", "horizon", "model", "mean"}, compact.
void write_forecast_prediction(const ForecastPrediction& prediction, json::Writer& writer);
// A generic object: the four key fields, the optional numbers when present, "selected_neighbors"
// when not empty, "component_decomposition" and "metadata" when present.
json::Value write_forecast_prediction_detail_value(const ForecastPredictionDetail& detail);

struct ForecastResultLists {
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  std::vector<ForecastPredictionDetail> details;
};
// The three lists of a result object ({"predictions", "intervals", "details"}, or the array of
// them), read but not checked. Throws json::JsonError.
ForecastResultLists forecast_result_from_value(const json::Value& value);

}  // namespace vantrel::forecasting
