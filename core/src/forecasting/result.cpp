#include "vantrel/forecasting/result.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "forecasting/reservation.hpp"
#include "forecasting/text.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/result_records.hpp"

namespace vantrel::forecasting {

namespace {

// Order of the key fields: texts by bytes, timestamps as instants, horizons numerically.
template <class A, class B>
int compare_keys(const A& a, const B& b) {
  if (const int c = a.series_id.compare(b.series_id); c != 0) return c;
  if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp ? -1 : 1;
  if (a.horizon != b.horizon) return a.horizon < b.horizon ? -1 : 1;
  return a.model.compare(b.model);
}

template <class Row>
std::string key_fields_text(const Row& row) {
  return "series " + row.series_id + ", timestamp " + forecast_timestamp_message_text(row.timestamp) + ", horizon " +
         std::to_string(row.horizon) + ", model " + row.model;
}

// Stable ordering; rows that already come in order (the usual case) are left as they are.
template <class Row, class Less>
void sort_stably(std::vector<Row>& rows, Less less) {
  if (!std::is_sorted(rows.begin(), rows.end(), less)) std::stable_sort(rows.begin(), rows.end(), less);
}

// Whether the sorted predictions hold a row with the same key.
template <class Row>
bool has_matching_prediction(const std::vector<ForecastPrediction>& predictions, const Row& row) {
  const auto it = std::lower_bound(predictions.begin(), predictions.end(), row,
                                   [](const ForecastPrediction& p, const Row& r) { return compare_keys(p, r) < 0; });
  return it != predictions.end() && compare_keys(*it, row) == 0;
}

void check_predictions(std::vector<ForecastPrediction>& predictions) {
  if (predictions.empty()) core::throw_invalid_input("forecast result must contain at least one prediction");
  for (const ForecastPrediction& p : predictions) {
    if (p.horizon == 0) core::throw_invalid_input("forecast horizon values must be positive");
    if (!std::isfinite(p.mean)) core::throw_invalid_input("forecast means must be finite");
  }
  sort_stably(predictions, [](const ForecastPrediction& a, const ForecastPrediction& b) { return compare_keys(a, b) < 0; });
  for (std::size_t i = 1; i < predictions.size(); ++i) {
    if (compare_keys(predictions[i - 1], predictions[i]) == 0) {
      core::throw_invalid_input("duplicate forecast prediction for " + key_fields_text(predictions[i]));
    }
  }
}

// Every level must come back from the records form as itself: its label must encode a level in
// (0, 1), and no two distinct levels (further apart than 1e-12) may encode the same one.
void check_levels_survive_records(const std::vector<ForecastIntervalPrediction>& intervals) {
  std::vector<double> levels;
  levels.reserve(intervals.size());
  for (const ForecastIntervalPrediction& interval : intervals) levels.push_back(interval.level);
  std::sort(levels.begin(), levels.end());
  double kept = 0.0;
  double kept_decoded = 0.0;
  bool any = false;
  for (const double level : levels) {
    if (any && std::abs(level - kept) < 1e-12) continue;
    const std::string label = interval_level_label(level);
    const std::optional<double> decoded = interval_level_from_label(label);
    if (!decoded || !(*decoded > 0.0 && *decoded < 1.0)) {
      core::throw_invalid_input("forecast interval level " + detail::plain_decimal(level) +
                                " cannot be written to result records: its label " + label +
                                " does not encode a level in (0, 1)");
    }
    if (any && std::abs(*decoded - kept_decoded) < 1e-12) {
      core::throw_invalid_input("forecast interval levels " + detail::plain_decimal(kept) + " and " +
                                detail::plain_decimal(level) +
                                " cannot both be written to result records: their labels encode the same level");
    }
    kept = level;
    kept_decoded = *decoded;
    any = true;
  }
}

void check_intervals(const std::vector<ForecastPrediction>& predictions,
                     std::vector<ForecastIntervalPrediction>& intervals) {
  for (const ForecastIntervalPrediction& interval : intervals) {
    if (interval.horizon == 0) core::throw_invalid_input("forecast interval horizon values must be positive");
    if (!(interval.level > 0.0 && interval.level < 1.0)) {
      core::throw_invalid_input("forecast interval levels must be finite and in (0, 1)");
    }
    if (!std::isfinite(interval.lower) || !std::isfinite(interval.upper)) {
      core::throw_invalid_input("forecast interval bounds must be finite");
    }
    if (interval.lower > interval.upper) {
      core::throw_invalid_input("forecast interval lower bounds must not exceed upper bounds");
    }
    if (!has_matching_prediction(predictions, interval)) {
      core::throw_invalid_input("forecast interval has no matching prediction for " + key_fields_text(interval));
    }
  }
  sort_stably(intervals, [](const ForecastIntervalPrediction& a, const ForecastIntervalPrediction& b) {
    const int c = compare_keys(a, b);
    return c < 0 || (c == 0 && a.level < b.level);
  });
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    const ForecastIntervalPrediction& previous = intervals[i - 1];
    const ForecastIntervalPrediction& interval = intervals[i];
    if (compare_keys(previous, interval) == 0 && std::abs(previous.level - interval.level) < 1e-12) {
      core::throw_invalid_input("duplicate forecast interval level " + detail::plain_decimal(interval.level) + " for " +
                                key_fields_text(interval));
    }
  }
  check_levels_survive_records(intervals);
}

void check_details(const std::vector<ForecastPrediction>& predictions, std::vector<ForecastPredictionDetail>& details) {
  for (const ForecastPredictionDetail& d : details) {
    if (d.horizon == 0) core::throw_invalid_input("forecast detail horizon values must be positive");
    const std::pair<const char*, const std::optional<double>*> values[] = {
        {"base_mean", &d.base_mean}, {"spatial_correction", &d.spatial_correction}, {"kriging_variance", &d.kriging_variance}};
    for (const auto& [name, value] : values) {
      if (*value && !std::isfinite(**value)) {
        core::throw_invalid_input(std::string("forecast detail ") + name + " values must be finite");
      }
    }
    if (d.kriging_variance && *d.kriging_variance < 0.0) {
      core::throw_invalid_input("forecast detail kriging_variance values must be nonnegative");
    }
    if (!has_matching_prediction(predictions, d)) {
      core::throw_invalid_input("forecast detail has no matching prediction for " + key_fields_text(d));
    }
  }
  sort_stably(details, [](const ForecastPredictionDetail& a, const ForecastPredictionDetail& b) {
    return compare_keys(a, b) < 0;
  });
  for (std::size_t i = 1; i < details.size(); ++i) {
    if (compare_keys(details[i - 1], details[i]) == 0) {
      core::throw_invalid_input("duplicate forecast detail for " + key_fields_text(details[i]));
    }
  }
}

}  // namespace

ForecastResult forecast_result_from_predictions(std::vector<ForecastPrediction> predictions) {
  check_predictions(predictions);
  ForecastResult result;
  result.predictions_ = std::move(predictions);
  return result;
}

ForecastResult forecast_result_with_intervals(std::vector<ForecastPrediction> predictions,
                                              std::vector<ForecastIntervalPrediction> intervals) {
  check_predictions(predictions);
  check_intervals(predictions, intervals);
  ForecastResult result;
  result.predictions_ = std::move(predictions);
  result.intervals_ = std::move(intervals);
  return result;
}

ForecastResult forecast_result_with_details(std::vector<ForecastPrediction> predictions,
                                            std::vector<ForecastIntervalPrediction> intervals,
                                            std::vector<ForecastPredictionDetail> details) {
  check_predictions(predictions);
  check_intervals(predictions, intervals);
  check_details(predictions, details);
  ForecastResult result;
  result.predictions_ = std::move(predictions);
  result.intervals_ = std::move(intervals);
  result.details_ = std::move(details);
  return result;
}

std::size_t forecast_row_count(std::size_t series_count, std::uint64_t horizon) {
  if (horizon > 2147483647ULL) core::throw_invalid_input("forecast horizon is too large");
  return detail::check_request_size("a forecast", {{series_count, "series"}, {horizon, "steps"}},
                                    sizeof(ForecastPrediction));
}

std::string forecast_key(std::string_view series_id, ForecastTimestamp timestamp, std::uint64_t horizon,
                         std::string_view model) {
  std::string key(series_id);
  key += '\x1f';
  key += format_forecast_timestamp(timestamp);
  key += '\x1f';
  key += std::to_string(horizon);
  key += '\x1f';
  key += model;
  return key;
}

}  // namespace vantrel::forecasting
