#include <cmath>

#include "forecasting/frame_access.hpp"
#include "vantrel/forecasting/codecs.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {

namespace js = vantrel::json;

namespace {

ForecastTimestamp timestamp_from_text(std::string_view text) {
  const auto parsed = read_forecast_timestamp(text);
  if (!parsed) throw js::custom_error(forecast_timestamp_refusal(text));
  return *parsed;
}

// The frame's fields as they are stored.
struct FrameFields {
  std::vector<ForecastRow> rows;
  ForecastFrequency frequency = ForecastFrequency::Daily;
  ForecastFrameMetadata metadata;
};

const auto& row_description() {
  static const auto d = js::record<ForecastRow>(
      "ForecastRow", js::required("series_id", &ForecastRow::series_id),
      js::required<ForecastTimestampCodec>("timestamp", &ForecastRow::timestamp),
      js::required<NullableF64Codec>("target", &ForecastRow::target), js::defaulted("covariates", &ForecastRow::covariates));
  return d;
}

const auto& metadata_description() {
  using M = ForecastFrameMetadata;
  static const auto d = js::record<M>(
      "ForecastFrameMetadata", js::optional("timestamp_col", &M::timestamp_col),
      js::optional("target_col", &M::target_col), js::optional("series_id_col", &M::series_id_col),
      js::required("static_covariates", &M::static_covariates),
      js::required("known_future_covariates", &M::known_future_covariates),
      js::required("historical_covariates", &M::historical_covariates),
      js::defaulted("allow_irregular", &M::allow_irregular),
      js::defaulted("allow_missing_targets", &M::allow_missing_targets),
      js::defaulted("allow_missing_covariates", &M::allow_missing_covariates));
  return d;
}

const auto& frame_description() {
  static const auto d = js::record<FrameFields>("ForecastFrame", js::required("rows", &FrameFields::rows),
                                                js::required("frequency", &FrameFields::frequency),
                                                js::required("metadata", &FrameFields::metadata));
  return d;
}

const auto& frequency_description() {
  static const auto d = js::unit_enum<ForecastFrequency>(
      "ForecastFrequency",
      {{"hourly", ForecastFrequency::Hourly}, {"daily", ForecastFrequency::Daily}, {"weekly", ForecastFrequency::Weekly}});
  return d;
}

// Rows stay in frame order: what the series views of a frame rely on.
void check_frame_order(const std::vector<ForecastRow>& rows) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const int c = rows[i - 1].series_id.compare(rows[i].series_id);
    if (c > 0 || (c == 0 && !(rows[i - 1].timestamp < rows[i].timestamp))) {
      throw js::custom_error("forecast frame rows must be sorted by series id and timestamp without repeats");
    }
  }
}

ForecastFrame frame_from_fields(FrameFields fields) {
  check_missing_values_allowed(fields.rows, fields.metadata);
  check_frame_order(fields.rows);
  return FrameAccess::as_stored(std::move(fields.rows), fields.frequency, std::move(fields.metadata));
}

}  // namespace

// ---- codecs ----

void ForecastTimestampCodec::read(js::Reader& r, ForecastTimestamp& out) {
  const std::string text = r.read_string();
  out = r.located([&] { return timestamp_from_text(text); });
}
void ForecastTimestampCodec::read_value(const js::Value& v, ForecastTimestamp& out) {
  out = timestamp_from_text(js::string_from_value(v));
}
void ForecastTimestampCodec::write(js::Writer& w, const ForecastTimestamp& v) {
  w.write_string(format_forecast_timestamp(v));
}

void NullableF64Codec::read(js::Reader& r, double& out) { out = r.read_null() ? std::nan("") : r.read_f64(); }
void NullableF64Codec::read_value(const js::Value& v, double& out) {
  out = v.is_null() ? std::nan("") : js::f64_from_value(v);
}
void NullableF64Codec::write(js::Writer& w, const double& v) { w.write_double(v); }

// ---- descriptions ----

void ForecastTimestampJson::read(js::Reader& r, ForecastTimestamp& out) const { ForecastTimestampCodec::read(r, out); }
void ForecastTimestampJson::read_value(const js::Value& v, ForecastTimestamp& out) const {
  ForecastTimestampCodec::read_value(v, out);
}
void ForecastTimestampJson::write(js::Writer& w, const ForecastTimestamp& v) const {
  ForecastTimestampCodec::write(w, v);
}

void ForecastFrequencyJson::read(js::Reader& r, ForecastFrequency& out) const { frequency_description().read(r, out); }
void ForecastFrequencyJson::read_value(const js::Value& v, ForecastFrequency& out) const {
  frequency_description().read_value(v, out);
}
void ForecastFrequencyJson::write(js::Writer& w, const ForecastFrequency& v) const {
  frequency_description().write(w, v);
}

// Covariates: an object from name to number (null reads as NaN); a repeated name keeps its last value.
void CovariatesJson::read(js::Reader& r, Covariates& out) const {
  std::vector<Covariates::value_type> entries;
  r.read_object("a map", [&] {
    bool first = true;
    std::string key;
    while (r.next_key(first, key)) {
      r.expect_colon();
      double value = 0.0;
      NullableF64Codec::read(r, value);
      entries.emplace_back(key, value);
    }
  });
  out = Covariates(std::move(entries));
}
void CovariatesJson::read_value(const js::Value& v, Covariates& out) const {
  if (!v.is_object()) throw js::invalid_type(js::found_of(v), "a map");
  std::vector<Covariates::value_type> entries;
  for (const auto& [key, element] : v.as_object()) {
    double value = 0.0;
    NullableF64Codec::read_value(element, value);
    entries.emplace_back(key, value);
  }
  out = Covariates(std::move(entries));
}
void CovariatesJson::write(js::Writer& w, const Covariates& v) const {
  w.begin_object();
  for (const auto& [name, value] : v) {
    w.key(name);
    w.write_double(value);
  }
  w.end_object();
}

void ForecastRowJson::read(js::Reader& r, ForecastRow& out) const { row_description().read(r, out); }
void ForecastRowJson::read_value(const js::Value& v, ForecastRow& out) const { row_description().read_value(v, out); }
void ForecastRowJson::write(js::Writer& w, const ForecastRow& v) const { row_description().write(w, v); }

void ForecastFrameMetadataJson::read(js::Reader& r, ForecastFrameMetadata& out) const {
  metadata_description().read(r, out);
}
void ForecastFrameMetadataJson::read_value(const js::Value& v, ForecastFrameMetadata& out) const {
  metadata_description().read_value(v, out);
}
void ForecastFrameMetadataJson::write(js::Writer& w, const ForecastFrameMetadata& v) const {
  metadata_description().write(w, v);
}

void ForecastFrameJson::read(js::Reader& r, ForecastFrame& out) const {
  FrameFields fields;
  frame_description().read(r, fields);
  out = r.located([&] { return frame_from_fields(std::move(fields)); });
}
void ForecastFrameJson::read_value(const js::Value& v, ForecastFrame& out) const {
  FrameFields fields;
  frame_description().read_value(v, fields);
  out = frame_from_fields(std::move(fields));
}
void ForecastFrameJson::write(js::Writer& w, const ForecastFrame& v) const {
  // Written field by field from the frame itself: no copy of the rows.
  w.begin_object();
  w.key("rows");
  w.begin_array();
  for (const ForecastRow& row : v.rows()) row_description().write(w, row);
  w.end_array();
  w.key("frequency");
  frequency_description().write(w, v.frequency());
  w.key("metadata");
  metadata_description().write(w, v.metadata());
  w.end_object();
}

#define VANTREL_FORECASTING_DESCRIPTION(Name, T)  \
  const Name& json_description(js::type_tag<T>) { \
    static const Name description;                \
    return description;                           \
  }
VANTREL_FORECASTING_DESCRIPTION(ForecastTimestampJson, ForecastTimestamp)
VANTREL_FORECASTING_DESCRIPTION(ForecastFrequencyJson, ForecastFrequency)
VANTREL_FORECASTING_DESCRIPTION(CovariatesJson, Covariates)
VANTREL_FORECASTING_DESCRIPTION(ForecastRowJson, ForecastRow)
VANTREL_FORECASTING_DESCRIPTION(ForecastFrameMetadataJson, ForecastFrameMetadata)
VANTREL_FORECASTING_DESCRIPTION(ForecastFrameJson, ForecastFrame)
#undef VANTREL_FORECASTING_DESCRIPTION

void check_missing_values_allowed(std::span<const ForecastRow> rows, const ForecastFrameMetadata& metadata) {
  for (const ForecastRow& row : rows) {
    bool refused = std::isnan(row.target) && !metadata.allow_missing_targets;
    if (!metadata.allow_missing_covariates) {
      for (const auto& entry : row.covariates) refused = refused || std::isnan(entry.second);
    }
    if (refused) throw js::invalid_type(js::found::null(), "f64");
  }
}

}  // namespace vantrel::forecasting
