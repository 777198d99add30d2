#pragma once

// JSON forms of the shared neural records, and of forecast rows as the neural documents hold them.
//
//   StandardScaler {"mean", "scale"}; DenseLayer {"weights", "biases"};
//   MlpState {"input_width", "output_width", "hidden_layers", "layers"};
//   ForecastRow {"series_id", "timestamp", "target", "covariates"}.
//
// Written with the keys in that order. Read from an object (keys in any order, unknown keys skipped
// with their values, "duplicate field `{}`", "missing field `{}`"; every key is required except a
// row's "covariates", empty when absent) or from an array of the values in that order ("invalid
// length {}, expected struct StandardScaler with 2 elements" and so on; a row of three elements
// has no covariates; more elements than fields are refused). Numbers are JSON numbers, integers
// included; null is not a number, so a non-finite value (written as null) does not read back. A
// row's missing (NaN) covariate is left out when written.
// Widths are non-negative integers. An optional record is null or the record (std::optional
// fields of these types use json's optional codec).
//
// Declaring a field of one of the three record types in a json::record finds its codec. A
// ForecastRow already has the forecast data model's codec, which reads null targets as NaN; the
// neural documents name NeuralForecastRowCodec (or NeuralForecastRowList) for their rows.

#include <string>

#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/neural/forecasting/records.hpp"

namespace vantrel::neural {

struct StandardScalerJson {
  void read(json::Reader& r, StandardScaler& out) const;
  void read_value(const json::Value& v, StandardScaler& out) const;
  void write(json::Writer& w, const StandardScaler& v) const;
};
const StandardScalerJson& json_description(json::type_tag<StandardScaler>);

struct DenseLayerJson {
  void read(json::Reader& r, DenseLayer& out) const;
  void read_value(const json::Value& v, DenseLayer& out) const;
  void write(json::Writer& w, const DenseLayer& v) const;
};
const DenseLayerJson& json_description(json::type_tag<DenseLayer>);

struct MlpStateJson {
  void read(json::Reader& r, MlpState& out) const;
  void read_value(const json::Value& v, MlpState& out) const;
  void write(json::Writer& w, const MlpState& v) const;
};
const MlpStateJson& json_description(json::type_tag<MlpState>);

struct NeuralForecastRowCodec {
  static void read(json::Reader& r, forecasting::ForecastRow& out);
  static void read_value(const json::Value& v, forecasting::ForecastRow& out);
  static void write(json::Writer& w, const forecasting::ForecastRow& v);
};
using NeuralForecastRowList = json::codec::ListOf<NeuralForecastRowCodec, forecasting::ForecastRow>;

// The generic value forms embedded in metadata reports (keys in ascending byte order).
json::Value dense_layer_to_value(const DenseLayer& layer);
json::Value mlp_state_to_value(const MlpState& state);

// The first non-finite number of a record, named by its path below `path` (e.g. "ar_net.layers[1].
// biases[0]"), or an empty text; writers of documents refuse such records instead of writing null.
std::string first_non_finite(const StandardScaler& scaler, const std::string& path);
std::string first_non_finite(const MlpState& state, const std::string& path);

}  // namespace vantrel::neural
