// JSON of the spillover diagnostics: pretty, keys in field order, each adjacent pair a
// three-element array.

#include <array>

#include "vantrel/geo_causal/spillover.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::geo_causal {

namespace js = vantrel::json;

namespace {

// [from_unit, to_unit, weight]
struct AdjacentPairCodec {
  using Items = std::array<js::Value, 3>;

  static AdjacentPair from_items(const Items& items) {
    return AdjacentPair{js::string_from_value(items[0]), js::string_from_value(items[1]),
                        js::f64_from_value(items[2])};
  }
  void read(js::Reader& r, AdjacentPair& out) const {
    Items items;
    js::Codec<Items>::read(r, items);
    out = from_items(items);
  }
  void read_value(const js::Value& v, AdjacentPair& out) const {
    Items items;
    js::Codec<Items>::read_value(v, items);
    out = from_items(items);
  }
  void write(js::Writer& w, const AdjacentPair& pair) const {
    w.begin_array();
    w.write_string(pair.from_unit);
    w.write_string(pair.to_unit);
    w.write_double(pair.weight);
    w.end_array();
  }
};

}  // namespace

static const AdjacentPairCodec& json_description(js::type_tag<AdjacentPair>) {
  static const AdjacentPairCodec codec;
  return codec;
}

static const auto& json_description(js::type_tag<SpilloverDiagnostics>) {
  using S = SpilloverDiagnostics;
  static const auto d = js::record<S>(
      "SpilloverDiagnostics", js::required("adjacent_treated_control_pairs", &S::adjacent_treated_control_pairs),
      js::optional("min_treated_control_distance", &S::min_treated_control_distance),
      js::optional("mean_treated_control_distance", &S::mean_treated_control_distance),
      js::required("treated_weight_exposure", &S::treated_weight_exposure),
      js::required("control_weight_exposure", &S::control_weight_exposure),
      js::required("warnings", &S::warnings));
  return d;
}

std::string spillover_diagnostics_json(const SpilloverDiagnostics& diagnostics) {
  return js::to_string_pretty(diagnostics);
}

}  // namespace vantrel::geo_causal
