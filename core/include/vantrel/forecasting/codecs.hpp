#pragma once

// JSON forms of the forecast data model, for records that embed frames, rows, timestamps or
// frequencies. Declare a field of one of these types in a json::record and the codec is found.
//
//  - ForecastTimestamp: a string in the written form (2024-03-01T00:00:00, a fraction only when not
//    zero), read back by the strict reader; other text fails with the date-time parser's message.
//  - ForecastFrequency: "hourly", "daily" or "weekly" (or {"daily": null}).
//  - ForecastRow {"series_id", "timestamp", "target", "covariates"}: non-finite numbers are written
//    as null; null reads as NaN, and the frame (or the record holding the rows) then refuses it
//    unless its metadata allows missing targets or covariates.
//  - ForecastFrameMetadata and ForecastFrame {"rows", "frequency", "metadata"}: read as stored,
//    without validation, except that rows must keep the frame order (sorted by series id, then
//    timestamp, no repeated pair), which every frame built by this library has.

#include <map>
#include <span>
#include <string>
#include <utility>

#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/timestamp.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::forecasting {

struct ForecastTimestampCodec {
  static void read(json::Reader& r, ForecastTimestamp& out);
  static void read_value(const json::Value& v, ForecastTimestamp& out);
  static void write(json::Writer& w, const ForecastTimestamp& v);
};

// A number, or null read as NaN; non-finite values written as null.
struct NullableF64Codec {
  static void read(json::Reader& r, double& out);
  static void read_value(const json::Value& v, double& out);
  static void write(json::Writer& w, const double& v);
};

// The JSON description objects of the shared types (see json/codec.hpp).
struct ForecastTimestampJson {
  void read(json::Reader& r, ForecastTimestamp& out) const;
  void read_value(const json::Value& v, ForecastTimestamp& out) const;
  void write(json::Writer& w, const ForecastTimestamp& v) const;
};
const ForecastTimestampJson& json_description(json::type_tag<ForecastTimestamp>);

struct ForecastFrequencyJson {
  void read(json::Reader& r, ForecastFrequency& out) const;
  void read_value(const json::Value& v, ForecastFrequency& out) const;
  void write(json::Writer& w, const ForecastFrequency& v) const;
};
const ForecastFrequencyJson& json_description(json::type_tag<ForecastFrequency>);

struct CovariatesJson {
  void read(json::Reader& r, Covariates& out) const;
  void read_value(const json::Value& v, Covariates& out) const;
  void write(json::Writer& w, const Covariates& v) const;
};
const CovariatesJson& json_description(json::type_tag<Covariates>);

struct ForecastRowJson {
  void read(json::Reader& r, ForecastRow& out) const;
  void read_value(const json::Value& v, ForecastRow& out) const;
  void write(json::Writer& w, const ForecastRow& v) const;
};
const ForecastRowJson& json_description(json::type_tag<ForecastRow>);

struct ForecastFrameMetadataJson {
  void read(json::Reader& r, ForecastFrameMetadata& out) const;
  void read_value(const json::Value& v, ForecastFrameMetadata& out) const;
  void write(json::Writer& w, const ForecastFrameMetadata& v) const;
};
const ForecastFrameMetadataJson& json_description(json::type_tag<ForecastFrameMetadata>);

struct ForecastFrameJson {
  void read(json::Reader& r, ForecastFrame& out) const;
  void read_value(const json::Value& v, ForecastFrame& out) const;
  void write(json::Writer& w, const ForecastFrame& v) const;
};
const ForecastFrameJson& json_description(json::type_tag<ForecastFrame>);

// Objects keyed by text with values read and written by codec C (json's text-keyed map codec).
template <class C, class T>
using TextMapOf = json::codec::TextMapOf<C, T>;

// Refuses (as the JSON reader's "invalid type: null, expected f64") a NaN target or covariate in
// rows read beside a frame whose metadata does not allow it; for records that keep rows of their
// frame elsewhere (per-series histories).
void check_missing_values_allowed(std::span<const ForecastRow> rows, const ForecastFrameMetadata& metadata);

}  // namespace vantrel::forecasting
