#pragma once

// JSON forms of the neural panel configuration, its known-future feature descriptions and the
// forecaster's document.
//
// Configuration: an object of its 30 fields in declaration order (enumerations by their variant
// names, a custom seasonality as [period, order], name-keyed objects in ascending key order, the
// backend as its selection object), or the array of them. Read with every key required except
// "event_global_local" and "regressor_global_local" (Global) and "backend" (the "auto" selection of
// the reading machine); not validated when read.
//
// FutureFeatureSpec: {"Seasonality": {...}}, {"Event": {...}} or {"Regressor": {...}} with the
// variant's fields ("condition_name" may be left out). SeasonalityBasis: "Daily", "Weekly",
// "Yearly" or {"Custom": {"period": hours}}.

#include <string>
#include <string_view>

#include "vantrel/json/codec.hpp"
#include "vantrel/json/value.hpp"
#include "vantrel/neural/forecasting/neural_panel.hpp"

namespace vantrel::neural {

struct NeuralPanelConfigJson {
  void read(json::Reader& r, NeuralPanelConfig& out) const;
  void read_value(const json::Value& v, NeuralPanelConfig& out) const;
  void write(json::Writer& w, const NeuralPanelConfig& v) const;
};
const NeuralPanelConfigJson& json_description(json::type_tag<NeuralPanelConfig>);

struct FutureFeatureSpecJson {
  void read(json::Reader& r, FutureFeatureSpec& out) const;
  void read_value(const json::Value& v, FutureFeatureSpec& out) const;
  void write(json::Writer& w, const FutureFeatureSpec& v) const;
};
const FutureFeatureSpecJson& json_description(json::type_tag<FutureFeatureSpec>);

// The configuration as a generic object (keys in ascending byte order when written).
json::Value neural_panel_config_to_value(const NeuralPanelConfig& config);

// The document of a forecaster, indented; throws core::ModelError (serialization) naming the first
// non-finite number instead of writing null for it. A row's missing (NaN) covariate is left out.
std::string neural_panel_forecaster_to_json(const NeuralPanelRecord& record);

// The record of a document as it stands (throws json::JsonError). Refused besides the reading rules:
// networks whose layers do not chain from input_width to output_width, and an empty quantile list.
NeuralPanelRecord read_neural_panel_forecaster_json(std::string_view text);

}  // namespace vantrel::neural
