// NaiveForecaster and SeasonalNaiveForecaster: the last value, or the last complete season, of every
// series; the only local forecaster classes with model files (compact JSON of the native record).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/core/error.hpp>
#include <vantrel/forecasting/local/fitted.hpp>
#include <vantrel/forecasting/local/forecasters/baseline_forecasters.hpp>
#include <vantrel/forecasting/local/local_forecaster.hpp>
#include <vantrel/json/file.hpp>

#include "forecasting/local_classes.h"
#include "forecasting/local_frame.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {
namespace {

namespace engine = ::vantrel::forecasting;

// The text of a model file: the record as compact JSON. `class_name` names the class in the
// refusal of a record the writer cannot write.
template <class Record, void (*write)(const Record&, std::string&)>
std::string record_text(const Record& record, const char* class_name) {
  std::string text;
  try {
    write(record, text);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    throw runtime_error_from_string(std::string("failed to serialize ") + class_name + ": " + error.what());
  }
  return text;
}

// Saves replace the file in one step: a failed save leaves the old file.
void write_model_file(const std::filesystem::path& path, const std::string& text, const char* class_name) {
  try {
    json::write_file_atomically(path.string(), text);
  } catch (const json::FileError& error) {
    throw runtime_error_from_string(std::string("failed to write ") + class_name + " artifact: " + error.what());
  }
}

std::string read_model_file(const std::filesystem::path& path, const char* class_name) {
  try {
    return json::read_file(path.string());
  } catch (const json::FileError& error) {
    throw runtime_error_from_string(std::string("failed to read ") + class_name + " artifact: " + error.what());
  }
}

// The reader checks the record's shape and its fitted state (history rows against the frame and
// the anchors); its refusal is a ValueError naming the class.
template <class Record, Record (*read)(std::string_view)>
Record parse_record(const std::string& text, const char* class_name) {
  try {
    return read(text);
  } catch (const core::ModelError& error) {
    throw value_error_from_string(std::string("failed to parse ") + class_name + " artifact: " + error.message());
  }
}

// Values equal, or both missing (NaN).
bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool same_row(const engine::ForecastRow& a, const engine::ForecastRow& b) {
  return a.series_id == b.series_id && a.timestamp == b.timestamp && same_value(a.target, b.target) &&
         std::equal(a.covariates.begin(), a.covariates.end(), b.covariates.begin(), b.covariates.end(),
                    [](const auto& x, const auto& y) { return x.first == y.first && same_value(x.second, y.second); });
}

// The reader checks each stored history against its anchors; this checks the state as a whole, as
// a fit builds it: every series of the stored frame has its rows, in frame order, as its history and
// an anchor no earlier than its last row, and no history or anchor names a series the frame lacks.
// Otherwise a loaded forecaster would silently forecast fewer (or other) series than it was fitted
// on.
void check_fitted_state(const engine::FittedLocalState& state, const char* class_name) {
  const auto refuse = [&](const std::string& what, const std::string& series_id) {
    throw value_error_from_string(std::string("failed to parse ") + class_name + " artifact: fitted " + what +
                                  " for series " + series_id + " does not match the fitted frame");
  };
  const engine::ForecastFrame& frame = state.frame;
  for (const engine::SeriesRange& range : frame.series()) {
    const std::string& series_id = frame.series_id(range);
    const auto rows = frame.series_rows(range);
    const auto history = state.history_by_series.find(series_id);
    if (history == state.history_by_series.end() ||
        !std::equal(rows.begin(), rows.end(), history->second.begin(), history->second.end(), same_row)) {
      refuse("history", series_id);
    }
    const auto anchor = state.anchor_timestamp_by_series.find(series_id);
    if (anchor == state.anchor_timestamp_by_series.end() || anchor->second < rows.back().timestamp) {
      refuse("anchor", series_id);
    }
  }
  for (const auto& [series_id, rows] : state.history_by_series) {
    if (frame.series_rows(series_id).empty()) refuse("history", series_id);
  }
  for (const auto& [series_id, anchor] : state.anchor_timestamp_by_series) {
    if (frame.series_rows(series_id).empty()) refuse("anchor", series_id);
  }
}

// ---- NaiveForecaster ----

constexpr const char* naive_name = "NaiveForecaster";

engine::NaiveForecaster make_naive(std::optional<std::vector<double>> prediction_interval_levels) {
  check_optional_interval_levels(prediction_interval_levels);
  return engine::NaiveForecaster();
}

void save_naive(const engine::NaiveForecaster& self, std::filesystem::path path) {
  const std::string text =
      record_text<engine::NaiveForecasterRecord, &engine::write_naive_forecaster_json>(self.record(), naive_name);
  write_model_file(path, text, naive_name);
}

engine::NaiveForecaster load_naive(std::filesystem::path path) {
  const std::string text = read_model_file(path, naive_name);
  engine::NaiveForecasterRecord record =
      parse_record<engine::NaiveForecasterRecord, &engine::read_naive_forecaster_json>(text, naive_name);
  if (record.fitted) check_fitted_state(*record.fitted, naive_name);
  return engine::NaiveForecaster(std::move(record));
}

const Class<engine::NaiveForecaster> naive_class =
    local_forecaster_class(Class<engine::NaiveForecaster>(naive_name)
                               .constructor<&make_naive>({arg("prediction_interval_levels") = none}))
        .method<&save_naive>("save", {arg("path")})
        .class_method<&load_naive>("load", {arg("path")});

// ---- SeasonalNaiveForecaster ----

constexpr const char* seasonal_name = "SeasonalNaiveForecaster";

engine::SeasonalNaiveForecaster make_seasonal_naive(std::uint64_t season_length,
                                                    std::optional<std::vector<double>> prediction_interval_levels) {
  check_optional_interval_levels(prediction_interval_levels);
  return engine::SeasonalNaiveForecaster(season_length);
}

void save_seasonal_naive(const engine::SeasonalNaiveForecaster& self, std::filesystem::path path) {
  const std::string text =
      record_text<engine::SeasonalNaiveForecasterRecord, &engine::write_seasonal_naive_forecaster_json>(
          self.record(), seasonal_name);
  write_model_file(path, text, seasonal_name);
}

// A stored season length runs the constructor's check ("invalid input: season_length must be
// positive") and a stored fitted state the fit's ("series {} has {} rows; seasonal_naive requires at
// least {} rows for one complete requested season"): a file cannot give a forecaster that the
// constructor or the fit would refuse.
engine::SeasonalNaiveForecaster load_seasonal_naive(std::filesystem::path path) {
  const std::string text = read_model_file(path, seasonal_name);
  engine::SeasonalNaiveForecaster model(
      parse_record<engine::SeasonalNaiveForecasterRecord, &engine::read_seasonal_naive_forecaster_json>(
          text, seasonal_name));
  if (const auto& fitted = model.record().fitted) {
    check_fitted_state(*fitted, seasonal_name);
    engine::require_rows_per_series(*fitted, model.name(), model.season_length(), "one complete requested season");
  }
  return model;
}

const Class<engine::SeasonalNaiveForecaster> seasonal_naive_class =
    local_forecaster_class(
        Class<engine::SeasonalNaiveForecaster>(seasonal_name)
            .constructor<&make_seasonal_naive>({arg("season_length"), arg("prediction_interval_levels") = none}))
        .method<&save_seasonal_naive>("save", {arg("path")})
        .class_method<&load_seasonal_naive>("load", {arg("path")});

}  // namespace

const ClassDef& naive_forecaster = naive_class;
const ClassDef& seasonal_naive_forecaster = seasonal_naive_class;

}  // namespace vantrel::py::forecasting
