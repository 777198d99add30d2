#include "vantrel/forecasting/local/local_forecaster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <numeric>

#include "forecasting/reservation.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/result.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

void require_observed_targets(const ForecastFrame& frame, std::string_view model) {
  for (const ForecastRow& row : frame.rows()) {
    if (std::isnan(row.target)) {
      throw_invalid_input(std::string(model) +
                          " requires observed finite targets; drop missing target rows or use a model that supports "
                          "allow_missing_targets");
    }
  }
}

void require_regular_frame(const ForecastFrame& frame, std::string_view model) {
  if (frame.metadata().allow_irregular) {
    throw_invalid_input(std::string(model) +
                        " requires a regular ForecastFrame; use a regularized frame or a model that supports irregular "
                        "history");
  }
}

ForecastFrame drop_missing_target_rows(const ForecastFrame& frame, std::string_view model) {
  const std::vector<ForecastRow>& rows = frame.rows();
  if (std::none_of(rows.begin(), rows.end(), [](const ForecastRow& r) { return std::isnan(r.target); })) return frame;
  std::map<std::string_view, std::size_t> observed;
  std::vector<ForecastRow> kept;
  kept.reserve(rows.size());
  for (const ForecastRow& row : rows) {
    std::size_t& count = observed[row.series_id];
    if (std::isfinite(row.target)) {
      ++count;
      kept.push_back(row);
    }
  }
  for (const auto& [id, count] : observed) {
    if (count == 0) {
      throw_invalid_input(std::string(model) + " requires at least one observed target row for series " + std::string(id));
    }
  }
  ForecastFrameMetadata metadata = frame.metadata();
  metadata.allow_irregular = true;
  return forecast_frame_new(std::move(kept), frame.frequency(), std::move(metadata));
}

void require_rows_per_series(const SeriesValues& series, std::string_view model, std::uint64_t minimum_rows,
                             std::string_view reason) {
  for (std::size_t s = 0; s < series.size(); ++s) {
    if (series.length(s) < minimum_rows) {
      throw_invalid_input("series " + series.id(s) + " has " + std::to_string(series.length(s)) + " rows; " +
                          std::string(model) + " requires at least " + std::to_string(minimum_rows) + " rows for " +
                          std::string(reason));
    }
  }
}

void require_rows_per_series(const FittedLocalState& state, std::string_view model, std::uint64_t minimum_rows,
                             std::string_view reason) {
  for (const auto& [id, rows] : state.history_by_series) {
    if (rows.size() < minimum_rows) {
      throw_invalid_input("series " + id + " has " + std::to_string(rows.size()) + " rows; " + std::string(model) +
                          " requires at least " + std::to_string(minimum_rows) + " rows for " + std::string(reason));
    }
  }
}

FittedLocalState build_history_by_series(const ForecastFrame& frame, std::span<const ForecastRow> anchor_rows) {
  FittedLocalState state;
  state.frame = frame;
  // Whole runs of one series at a time; on a frame built here every series is one run, in ascending
  // id order, so each new id goes at the end of the map.
  const std::vector<ForecastRow>& rows = frame.rows();
  for (const SeriesRange& run : frame.series()) {
    const std::string& id = rows[run.begin].series_id;
    const auto history = state.history_by_series.try_emplace(state.history_by_series.end(), id);
    history->second.insert(history->second.end(), rows.begin() + static_cast<std::ptrdiff_t>(run.begin),
                           rows.begin() + static_cast<std::ptrdiff_t>(run.end));
  }
  // The last row of each series wins.
  auto anchor = state.anchor_timestamp_by_series.end();
  for (std::size_t i = 0; i < anchor_rows.size(); ++i) {
    const ForecastRow& row = anchor_rows[i];
    if (i + 1 < anchor_rows.size() && anchor_rows[i + 1].series_id == row.series_id) continue;
    if (anchor == state.anchor_timestamp_by_series.end() || anchor->first != row.series_id) {
      anchor = state.anchor_timestamp_by_series.try_emplace(row.series_id).first;
    }
    anchor->second = row.timestamp;
  }
  return state;
}

LocalPanel local_panel(const ForecastFrame& frame) {
  const std::span<const SeriesRange> runs = frame.series();
  const std::vector<ForecastRow>& rows = frame.rows();
  // Frames built by the constructor hold each series once, in ascending id order; a frame taken as
  // stored may not, and its runs are then grouped by id (rows of one id kept in frame order).
  std::vector<std::size_t> order(runs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto id_of = [&](std::size_t run) -> const std::string& { return rows[runs[run].begin].series_id; };
  bool ascending = true;
  for (std::size_t r = 1; r < runs.size() && ascending; ++r) ascending = id_of(r - 1) < id_of(r);
  if (!ascending) std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return id_of(a) < id_of(b); });

  LocalPanel panel;
  panel.series.reserve(runs.size(), rows.size());
  panel.last_timestamps.reserve(runs.size());
  std::vector<double> values;
  for (std::size_t k = 0; k < order.size();) {
    const std::string& id = id_of(order[k]);
    values.clear();
    ForecastTimestamp last{};
    for (; k < order.size() && id_of(order[k]) == id; ++k) {
      const SeriesRange& run = runs[order[k]];
      for (std::size_t i = run.begin; i < run.end; ++i) values.push_back(rows[i].target);
      last = rows[run.end - 1].timestamp;
    }
    panel.series.add(id, values);
    panel.last_timestamps.push_back(last);
  }
  return panel;
}

std::vector<ForecastTimestamp> series_forecast_timestamps(ForecastFrequency frequency, ForecastTimestamp anchor,
                                                          std::uint64_t horizon) {
  check_forecast_request(frequency, std::span(&anchor, 1), horizon, sizeof(ForecastTimestamp));
  std::vector<ForecastTimestamp> out;
  out.reserve(static_cast<std::size_t>(horizon));
  for (std::uint64_t h = 1; h <= horizon; ++h) out.push_back(advance_timestamp_by_frequency(anchor, frequency, h));
  return out;
}

std::string forecast_point_key(std::string_view series_id, ForecastTimestamp timestamp, std::uint64_t horizon) {
  std::string written = format_forecast_timestamp(timestamp);
  std::string key(series_id);
  key += '\x1f';
  key += written;
  key += '\x1f';
  key += std::to_string(horizon);
  return key;
}

double standard_normal_quantile(double p) {
  if (std::isnan(p)) return p;
  if (p <= 0.0) return -std::numeric_limits<double>::infinity();
  if (p >= 1.0) return std::numeric_limits<double>::infinity();
  constexpr double a1 = -39.69683028665376, a2 = 220.9460984245205, a3 = -275.9285104469687, a4 = 138.357751867269,
                   a5 = -30.66479806614716, a6 = 2.506628277459239;
  constexpr double b1 = -54.47609879822406, b2 = 161.5858368580409, b3 = -155.6989798598866, b4 = 66.80131188771972,
                   b5 = -13.28068155288572;
  constexpr double c1 = -0.007784894002430293, c2 = -0.3223964580411365, c3 = -2.400758277161838,
                   c4 = -2.549732539343734, c5 = 4.374664141464968, c6 = 2.938163982698783;
  constexpr double d1 = 0.007784695709041462, d2 = 0.3224671290700398, d3 = 2.445134137142996, d4 = 3.754408661907416;
  const auto tail = [&](double q) {
    return (((((c1 * q + c2) * q + c3) * q + c4) * q + c5) * q + c6) / ((((d1 * q + d2) * q + d3) * q + d4) * q + 1.0);
  };
  if (p < 0.02425) return tail(std::sqrt(-2.0 * std::log(p)));
  if (p <= 0.97575) {
    const double q = p - 0.5;
    const double r = q * q;
    return q * (((((a1 * r + a2) * r + a3) * r + a4) * r + a5) * r + a6) /
           (((((b1 * r + b2) * r + b3) * r + b4) * r + b5) * r + 1.0);
  }
  return -tail(std::sqrt(-2.0 * std::log(1.0 - p)));
}

void require_positive_horizon(std::uint64_t horizon) {
  if (horizon == 0) throw_invalid_input("forecast horizon must be positive");
}

void check_forecast_size(std::size_t series, std::uint64_t horizon, std::size_t bytes_per_step) {
  constexpr std::uint64_t kLargestStep = 2147483647;
  if (horizon > kLargestStep) throw_invalid_input("forecast horizon is too large");
  detail::check_request_size("a forecast", {{series, "series"}, {horizon, "steps"}}, bytes_per_step);
}

void check_forecast_request(ForecastFrequency frequency, std::span<const ForecastTimestamp> anchors,
                            std::uint64_t horizon, std::size_t bytes_per_step) {
  if (!anchors.empty()) advance_timestamp_by_frequency(*std::max_element(anchors.begin(), anchors.end()), frequency, horizon);
  check_forecast_size(anchors.size(), horizon, bytes_per_step);
}

}  // namespace vantrel::forecasting
