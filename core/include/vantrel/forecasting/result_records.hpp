#pragma once

// The tabular face of a forecast result: column names and one flat record per prediction, each
// interval a pair of bound columns named after its level, each detail's values further columns.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/result.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

// "p90" when level x 100 is within 1e-9 of a whole number, else the level with six decimals,
// trailing zeros and point stripped, the point written "_" (0.975 -> "0_975").
std::string interval_level_label(double level);

// The level a column suffix stands for ("p90" -> 0.9, "0_975" -> 0.975), or nothing when the suffix
// is not a decimal number. A level outside (0, 1) is returned as read.
std::optional<double> interval_level_from_label(std::string_view suffix);

// "series_id", "timestamp", "horizon", "model", "prediction"; then per distinct level ascending
// "prediction_lower_{}", "prediction_upper_{}"; then the six detail columns when there are details.
std::vector<std::string> forecast_result_columns(const ForecastResult& result);

// {"columns": [...], "records": [...]}.
json::Value forecast_result_records_value(const ForecastResult& result);

// The records document, pretty-printed with a two-space indent.
std::string forecast_result_to_json(const ForecastResult& result);

// The records form (details are not read back) or the object form. Reader failures are the
// serialization case of core::ModelError; records-form failures the invalid-input case.
ForecastResult forecast_result_from_json(std::string_view text);

// The finite number under a key of a record: "forecast JSON missing {}", "forecast JSON {} must be
// finite".
double forecast_json_number(const json::Object& record, std::string_view key);

}  // namespace vantrel::forecasting
