#include "vantrel/neural/forecasting/records_json.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "vantrel/forecasting/codecs.hpp"
#include "vantrel/json/record.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;
using forecasting::Covariates;
using forecasting::ForecastRow;

namespace {

const auto& scaler_description() {
  static const auto d = js::record<StandardScaler>("StandardScaler", js::required("mean", &StandardScaler::mean),
                                                   js::required("scale", &StandardScaler::scale));
  return d;
}

const auto& layer_description() {
  static const auto d = js::record<DenseLayer>("DenseLayer", js::required("weights", &DenseLayer::weights),
                                               js::required("biases", &DenseLayer::biases));
  return d;
}

const auto& mlp_description() {
  static const auto d = js::record<MlpState>(
      "MlpState", js::required("input_width", &MlpState::input_width),
      js::required("output_width", &MlpState::output_width),
      js::required("hidden_layers", &MlpState::hidden_layers), js::required("layers", &MlpState::layers));
  return d;
}

// Covariates as an object of numbers: null is refused like any other non-number, a repeated name
// keeps its last value. A covariate our frames mark missing (NaN) is left out when written, which
// is how it reads back: absent.
struct StrictCovariatesCodec {
  static void read(js::Reader& r, Covariates& out) {
    std::vector<Covariates::value_type> entries;
    r.read_object("a map", [&] {
      bool first = true;
      std::string key;
      while (r.next_key(first, key)) {
        r.expect_colon();
        const double value = r.read_f64();
        entries.emplace_back(key, value);
      }
    });
    out = Covariates(std::move(entries));
  }
  static void read_value(const js::Value& v, Covariates& out) {
    if (!v.is_object()) throw js::invalid_type(js::found_of(v), "a map");
    std::vector<Covariates::value_type> entries;
    for (const auto& [key, element] : v.as_object()) entries.emplace_back(key, js::f64_from_value(element));
    out = Covariates(std::move(entries));
  }
  static void write(js::Writer& w, const Covariates& v) {
    w.begin_object();
    for (const auto& [name, value] : v) {
      if (std::isnan(value)) continue;
      w.key(name);
      w.write_double(value);
    }
    w.end_object();
  }
};

const auto& row_description() {
  static const auto d = js::record<ForecastRow>(
      "ForecastRow", js::required("series_id", &ForecastRow::series_id),
      js::required<forecasting::ForecastTimestampCodec>("timestamp", &ForecastRow::timestamp),
      js::required("target", &ForecastRow::target),
      js::defaulted<StrictCovariatesCodec>("covariates", &ForecastRow::covariates));
  return d;
}

std::string first_non_finite_in(std::span<const double> values, const std::string& path) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) return path + "[" + std::to_string(i) + "]";
  }
  return {};
}

}  // namespace

void StandardScalerJson::read(js::Reader& r, StandardScaler& out) const { scaler_description().read(r, out); }
void StandardScalerJson::read_value(const js::Value& v, StandardScaler& out) const {
  scaler_description().read_value(v, out);
}
void StandardScalerJson::write(js::Writer& w, const StandardScaler& v) const { scaler_description().write(w, v); }
const StandardScalerJson& json_description(js::type_tag<StandardScaler>) {
  static const StandardScalerJson description;
  return description;
}

void DenseLayerJson::read(js::Reader& r, DenseLayer& out) const { layer_description().read(r, out); }
void DenseLayerJson::read_value(const js::Value& v, DenseLayer& out) const { layer_description().read_value(v, out); }
void DenseLayerJson::write(js::Writer& w, const DenseLayer& v) const { layer_description().write(w, v); }
const DenseLayerJson& json_description(js::type_tag<DenseLayer>) {
  static const DenseLayerJson description;
  return description;
}

void MlpStateJson::read(js::Reader& r, MlpState& out) const { mlp_description().read(r, out); }
void MlpStateJson::read_value(const js::Value& v, MlpState& out) const { mlp_description().read_value(v, out); }
void MlpStateJson::write(js::Writer& w, const MlpState& v) const { mlp_description().write(w, v); }
const MlpStateJson& json_description(js::type_tag<MlpState>) {
  static const MlpStateJson description;
  return description;
}

void NeuralForecastRowCodec::read(js::Reader& r, ForecastRow& out) { row_description().read(r, out); }
void NeuralForecastRowCodec::read_value(const js::Value& v, ForecastRow& out) { row_description().read_value(v, out); }
void NeuralForecastRowCodec::write(js::Writer& w, const ForecastRow& v) { row_description().write(w, v); }

js::Value dense_layer_to_value(const DenseLayer& layer) { return js::to_value(layer); }
js::Value mlp_state_to_value(const MlpState& state) { return js::to_value(state); }

std::string first_non_finite(const StandardScaler& scaler, const std::string& path) {
  if (!std::isfinite(scaler.mean)) return path + ".mean";
  if (!std::isfinite(scaler.scale)) return path + ".scale";
  return {};
}

std::string first_non_finite(const MlpState& state, const std::string& path) {
  for (std::size_t l = 0; l < state.layers.size(); ++l) {
    const DenseLayer& layer = state.layers[l];
    const std::string at = path + ".layers[" + std::to_string(l) + "]";
    for (std::size_t o = 0; o < layer.weights.size(); ++o) {
      std::string found = first_non_finite_in(layer.weights[o], at + ".weights[" + std::to_string(o) + "]");
      if (!found.empty()) return found;
    }
    std::string found = first_non_finite_in(layer.biases, at + ".biases");
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace vantrel::neural
