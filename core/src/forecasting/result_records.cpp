#include "vantrel/forecasting/result_records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "vantrel/core/error.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {

namespace js = vantrel::json;

namespace {

constexpr std::string_view kLowerPrefix = "prediction_lower_";
constexpr std::string_view kUpperPrefix = "prediction_upper_";

// The value of decimal text too large or too small for a double: infinity or zero, by the decimal
// exponent of its first significant digit.
double beyond_range(std::string_view body) {
  const std::size_t e = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = body.substr(e + 1);
    const bool minus = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (const char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 100000);
    if (minus) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return 0.0;
  const long long position = first < point ? static_cast<long long>(point - first) - 1
                                           : -static_cast<long long>(first - point);
  return position + exponent > 0 ? INFINITY : 0.0;
}

// Decimal floating-point text: an optional sign, digits with an optional point and fraction (one
// side may be empty, not both), an optional exponent; or inf, infinity, nan in any case.
std::optional<double> read_decimal(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::string lower(body);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  if (lower == "inf" || lower == "infinity") return negative ? -INFINITY : INFINITY;
  if (lower == "nan") return std::nan("");
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0.0;
  const auto result = std::from_chars(body.data(), body.data() + body.size(), value);
  if (result.ec == std::errc::result_out_of_range) value = beyond_range(body);
  return negative ? -value : value;
}

// Plain decimal with exactly six digits after the point, whatever the process locale.
std::string six_decimals(double level) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), level, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

// The intervals and details of each prediction follow it in the same key order: walk them along.
template <class Row>
bool same_key(const Row& row, const ForecastPrediction& p) {
  return row.series_id == p.series_id && row.timestamp == p.timestamp && row.horizon == p.horizon && row.model == p.model;
}

ForecastResult read_records_form(const js::Array& records) {
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  predictions.reserve(records.size());
  static const js::Object no_keys;
  for (const js::Value& value : records) {
    const js::Object& record = value.is_object() ? value.as_object() : no_keys;
    auto text_field = [&](std::string_view key) -> const std::string& {
      const auto found = record.find(key);
      if (found == record.end() || !found->second.is_string()) {
        core::throw_invalid_input("forecast JSON missing " + std::string(key));
      }
      return found->second.as_string();
    };
    ForecastPrediction prediction;
    prediction.series_id = text_field("series_id");
    const std::string& timestamp_text = text_field("timestamp");
    prediction.timestamp = parse_forecast_timestamp(timestamp_text);
    const auto horizon = record.find("horizon");
    if (horizon == record.end() || horizon->second.kind() != js::Value::Kind::Unsigned) {
      core::throw_invalid_input("forecast JSON missing horizon");
    }
    prediction.horizon = horizon->second.as_unsigned();
    prediction.model = text_field("model");
    prediction.mean = forecast_json_number(record, "prediction");

    std::set<std::string_view> suffixes;
    for (const auto& [key, ignored] : record) {
      const std::string_view k(key);
      if (k.size() > 16 && (k.substr(0, 17) == kLowerPrefix || k.substr(0, 17) == kUpperPrefix)) suffixes.insert(k.substr(17));
    }
    for (const std::string_view suffix : suffixes) {
      const std::string lower_key = std::string(kLowerPrefix) + std::string(suffix);
      const std::string upper_key = std::string(kUpperPrefix) + std::string(suffix);
      if (record.find(lower_key) == record.end() || record.find(upper_key) == record.end()) {
        core::throw_invalid_input("forecast JSON interval " + std::string(suffix) + " must include both lower and upper bounds");
      }
      const std::optional<double> level = interval_level_from_label(suffix);
      if (!level) core::throw_invalid_input("forecast JSON interval suffix " + std::string(suffix) + " is invalid");
      if (!(*level > 0.0 && *level < 1.0)) {
        core::throw_invalid_input("forecast JSON interval suffix " + std::string(suffix) + " must encode a level in (0, 1)");
      }
      const double lower = forecast_json_number(record, lower_key);
      const double upper = forecast_json_number(record, upper_key);
      intervals.push_back(ForecastIntervalPrediction{prediction.series_id, prediction.timestamp, prediction.horizon,
                                                     prediction.model, *level, lower, upper});
    }
    predictions.push_back(std::move(prediction));
  }
  return forecast_result_with_intervals(std::move(predictions), std::move(intervals));
}

}  // namespace

std::string interval_level_label(double level) {
  const double r = std::round(level * 100.0);
  if (std::abs(level * 100.0 - r) < 1e-9) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "p%02llu", static_cast<unsigned long long>(r < 0.0 ? 0.0 : r));
    return buffer;
  }
  std::string text = six_decimals(level);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  std::replace(text.begin(), text.end(), '.', '_');
  return text;
}

std::optional<double> interval_level_from_label(std::string_view suffix) {
  if (!suffix.empty() && suffix.front() == 'p') {
    const std::optional<double> percent = read_decimal(suffix.substr(1));
    if (!percent) return std::nullopt;
    return *percent / 100.0;
  }
  std::string text(suffix);
  std::replace(text.begin(), text.end(), '_', '.');
  return read_decimal(text);
}

std::vector<std::string> forecast_result_columns(const ForecastResult& result) {
  std::vector<std::string> columns = {"series_id", "timestamp", "horizon", "model", "prediction"};
  if (!result.intervals().empty()) {
    std::vector<double> levels;
    levels.reserve(result.intervals().size());
    for (const ForecastIntervalPrediction& interval : result.intervals()) levels.push_back(interval.level);
    std::sort(levels.begin(), levels.end());
    std::vector<double> kept;
    for (const double level : levels) {
      if (kept.empty() || std::abs(level - kept.back()) >= 1e-12) kept.push_back(level);
    }
    for (const double level : kept) {
      const std::string label = interval_level_label(level);
      columns.push_back(std::string(kLowerPrefix) + label);
      columns.push_back(std::string(kUpperPrefix) + label);
    }
  }
  if (!result.details().empty()) {
    for (const char* name : {"base_mean", "spatial_correction", "kriging_variance", "selected_neighbors",
                             "component_decomposition", "metadata"}) {
      columns.emplace_back(name);
    }
  }
  return columns;
}

js::Value forecast_result_records_value(const ForecastResult& result) {
  js::Array columns;
  for (std::string& column : forecast_result_columns(result)) columns.emplace_back(std::move(column));
  js::Array records;
  records.reserve(result.predictions().size());
  const auto& intervals = result.intervals();
  const auto& details = result.details();
  std::size_t next_interval = 0;
  std::size_t next_detail = 0;
  for (const ForecastPrediction& p : result.predictions()) {
    js::Object record;
    record.emplace("series_id", js::Value(p.series_id));
    record.emplace("timestamp", js::Value(format_forecast_timestamp(p.timestamp)));
    record.emplace("horizon", js::Value(p.horizon));
    record.emplace("model", js::Value(p.model));
    record.emplace("prediction", js::Value(p.mean));
    for (; next_interval < intervals.size() && same_key(intervals[next_interval], p); ++next_interval) {
      const ForecastIntervalPrediction& interval = intervals[next_interval];
      const std::string label = interval_level_label(interval.level);
      record.insert_or_assign(std::string(kLowerPrefix) + label, js::Value(interval.lower));
      record.insert_or_assign(std::string(kUpperPrefix) + label, js::Value(interval.upper));
    }
    if (next_detail < details.size() && same_key(details[next_detail], p)) {
      const ForecastPredictionDetail& d = details[next_detail++];
      if (d.base_mean) record.emplace("base_mean", js::Value(*d.base_mean));
      if (d.spatial_correction) record.emplace("spatial_correction", js::Value(*d.spatial_correction));
      if (d.kriging_variance) record.emplace("kriging_variance", js::Value(*d.kriging_variance));
      if (!d.selected_neighbors.empty()) {
        js::Array neighbors;
        for (const std::string& id : d.selected_neighbors) neighbors.emplace_back(id);
        record.emplace("selected_neighbors", js::Value(std::move(neighbors)));
      }
      if (d.component_decomposition) record.emplace("component_decomposition", *d.component_decomposition);
      if (d.metadata) record.emplace("metadata", *d.metadata);
    }
    records.emplace_back(std::move(record));
  }
  js::Object document;
  document.emplace("columns", js::Value(std::move(columns)));
  document.emplace("records", js::Value(std::move(records)));
  return js::Value(std::move(document));
}

std::string forecast_result_to_json(const ForecastResult& result) {
  return js::to_string_pretty(forecast_result_records_value(result));
}

ForecastResult forecast_result_from_json(std::string_view text) {
  js::Value document;
  try {
    document = js::parse(text);
  } catch (const js::JsonError& error) {
    throw core::ModelError::serialization(error.what());
  }
  const js::Value* records = document.find("records");
  if (records && records->is_array()) return read_records_form(records->as_array());
  ForecastResultLists lists;
  try {
    lists = forecast_result_from_value(document);
  } catch (const js::JsonError& error) {
    throw core::ModelError::serialization(error.what());
  }
  return forecast_result_with_details(std::move(lists.predictions), std::move(lists.intervals), std::move(lists.details));
}

double forecast_json_number(const js::Object& record, std::string_view key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->second.is_number()) core::throw_invalid_input("forecast JSON missing " + std::string(key));
  const double value = it->second.as_number();
  if (!std::isfinite(value)) core::throw_invalid_input("forecast JSON " + std::string(key) + " must be finite");
  return value;
}

}  // namespace vantrel::forecasting
