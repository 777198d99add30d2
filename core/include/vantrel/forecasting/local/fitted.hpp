#pragma once

// Fitted-state records of the local forecasters and their JSON forms.
//
// The naive forecasters keep no parameters: their fitted state is the training frame itself, each
// series' history and each series' last timestamp. The forecaster classes that fit and predict
// (local forecasters) hold these records, e.g. by deriving from NaiveForecasterRecord.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::json {
class Reader;
class Writer;
}  // namespace vantrel::json

namespace vantrel::forecasting {

struct FittedLocalState {
  // The frame given to the fit without its rows whose target is missing.
  ForecastFrame frame;
  // Per series of `frame`, its rows in frame order.
  std::map<std::string, std::vector<ForecastRow>> history_by_series;
  // Per series of the frame given to the fit (missing targets included), its last row's timestamp.
  std::map<std::string, ForecastTimestamp> anchor_timestamp_by_series;

  friend bool operator==(const FittedLocalState&, const FittedLocalState&) = default;
};

// The saved form of the naive forecaster: {"fitted": state or null}.
struct NaiveForecasterRecord {
  std::optional<FittedLocalState> fitted;
  friend bool operator==(const NaiveForecasterRecord&, const NaiveForecasterRecord&) = default;
};

// The saved form of the seasonal naive forecaster: {"season_length": n, "fitted": state or null}.
struct SeasonalNaiveForecasterRecord {
  std::uint64_t season_length = 0;
  std::optional<FittedLocalState> fitted;
  friend bool operator==(const SeasonalNaiveForecasterRecord&, const SeasonalNaiveForecasterRecord&) = default;
};

// Compact JSON appended to `out`.
void write_naive_forecaster_json(const NaiveForecasterRecord& forecaster, std::string& out);
void write_seasonal_naive_forecaster_json(const SeasonalNaiveForecasterRecord& forecaster, std::string& out);
void write_fitted_local_state_json(const FittedLocalState& state, std::string& out);

// A whole text as one record (only white space may follow). Reader failures are the serialization
// case of core::ModelError. Besides the record shape, a state is checked as it is loaded: its
// history rows must keep their series' frame order and have an anchor, and missing values are
// read only where the state's frame metadata allows them.
NaiveForecasterRecord read_naive_forecaster_json(std::string_view text);
SeasonalNaiveForecasterRecord read_seasonal_naive_forecaster_json(std::string_view text);

// One state value from a reader positioned before it; null as no state for the optional form.
// Failures are json::JsonError, for records that embed the state.
FittedLocalState read_fitted_local_state_json(json::Reader& reader);
std::optional<FittedLocalState> read_optional_fitted_local_state(json::Reader& reader);

}  // namespace vantrel::forecasting
