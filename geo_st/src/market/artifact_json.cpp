// The market model document: one record description read in a single pass and written in
// declaration order.

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forecast_core.hpp"
#include "model_shapes.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/market/artifact.hpp"
#include "vantrel/geo_st/market/records_json.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/json/record.hpp"

namespace vantrel::geo_st {

namespace js = vantrel::json;

namespace {

// Embeddings are single precision: read as a double, then rounded.
struct FloatThroughDouble {
  static void read(js::Reader& r, float& out) { out = static_cast<float>(r.read_f64()); }
  static void read_value(const js::Value& v, float& out) { out = static_cast<float>(js::f64_from_value(v)); }
  static void write(js::Writer& w, const float& v) { w.write_float(v); }
};
using EmbeddingRows = js::codec::ListOf<js::codec::ListOf<FloatThroughDouble, float>, std::vector<float>>;

const auto& describe_model() {
  using M = MarketStructureForecaster;
  static const auto d = js::record<M>(
      "MarketStructureForecaster", js::required("config", &M::config), js::required("lane_ids", &M::lane_ids),
      js::defaulted("origin_ids", &M::origin_ids), js::defaulted("destination_ids", &M::destination_ids),
      js::defaulted("coordinates", &M::coordinates), js::required("hierarchy_groups", &M::hierarchy_groups),
      js::required("timestamps", &M::timestamps), js::required("frequency", &M::frequency),
      js::required("relationships", &M::relationships), js::required("target_names", &M::target_names),
      js::required("primary_means", &M::primary_means), js::required("secondary_means", &M::secondary_means),
      js::required("primary_scales", &M::primary_scales),
      js::required("primary_interval_radii", &M::primary_interval_radii),
      js::required("interval_calibration_multiplier", &M::interval_calibration_multiplier),
      js::required("secondary_scales", &M::secondary_scales), js::required("weekly_primary", &M::weekly_primary),
      js::required("weekly_secondary", &M::weekly_secondary),
      js::required("primary_calendar_weights", &M::primary_calendar_weights),
      js::required("secondary_calendar_weights", &M::secondary_calendar_weights),
      js::required("primary_history", &M::primary_history), js::required("primary_observed", &M::primary_observed),
      js::required("secondary_history", &M::secondary_history), js::required("calendar_width", &M::calendar_width),
      js::required("last_calendar", &M::last_calendar), js::required("mix_coefficients", &M::mix_coefficients),
      js::required("cross_target_couplings", &M::cross_target_couplings), js::optional("last_mix", &M::last_mix),
      js::required<EmbeddingRows>("neural_embeddings", &M::neural_embeddings),
      js::optional("joint_heads", &M::joint_heads),
      js::optional("expert_shift_calibration", &M::expert_shift_calibration),
      js::required("expert_labels", &M::expert_labels));
  static_assert(std::remove_cvref_t<decltype(d)>::field_count == 32);
  return d;
}

struct ModelCodec {
  static void read(js::Reader& r, MarketStructureForecaster& out) { describe_model().read(r, out); }
};

bool finite(double v) { return std::isfinite(v); }
bool finite(std::span<const double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}
bool finite(std::span<const float> values) {
  for (const float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}
template <class Row>
bool finite_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    if (!finite(std::span(row))) return false;
  }
  return true;
}

bool finite(const MarketStructureConfig& c) {
  return finite(c.head_learning_rate) && finite(c.huber_delta) && finite(c.quantile_levels) &&
         finite(c.graph_strength) && finite(c.local_strength) && finite(c.correlation_floor) && finite(c.shift_zscore);
}
bool finite(const std::vector<LaneCoordinates>& coordinates) {
  for (const LaneCoordinates& c : coordinates) {
    if (!(finite(c.origin_x) && finite(c.origin_y) && finite(c.destination_x) && finite(c.destination_y))) return false;
  }
  return true;
}
bool finite(const std::vector<std::vector<MarketRelationship>>& relationships) {
  for (const auto& lane : relationships) {
    for (const MarketRelationship& r : lane) {
      if (!finite(r.weight) || !finite(r.periodic_weights)) return false;
    }
  }
  return true;
}
bool finite(const std::optional<JointMarketHeads>& heads) {
  return !heads || (finite(heads->primary_huber) && finite(heads->secondary_huber) &&
                    finite_rows(heads->primary_quantiles) && finite_rows(heads->secondary_quantiles));
}
bool finite(const std::optional<ExpertShiftCalibration>& calibration) {
  if (!calibration) return true;
  for (const auto* p : {&calibration->market, &calibration->local_or_mix, &calibration->no_shift}) {
    if (*p && !finite(std::span<const double>(**p))) return false;
  }
  return true;
}

// The first field, in declaration order, holding a NaN or an infinity.
std::optional<std::string_view> first_non_finite_field(const MarketStructureForecaster& m) {
  const std::pair<std::string_view, bool> checks[] = {
      {"config", finite(m.config)},
      {"coordinates", finite(m.coordinates)},
      {"relationships", finite(m.relationships)},
      {"primary_means", finite(m.primary_means)},
      {"secondary_means", finite(m.secondary_means)},
      {"primary_scales", finite(m.primary_scales)},
      {"primary_interval_radii", finite(m.primary_interval_radii)},
      {"interval_calibration_multiplier", finite(m.interval_calibration_multiplier)},
      {"secondary_scales", finite(m.secondary_scales)},
      {"weekly_primary", finite_rows(m.weekly_primary)},
      {"weekly_secondary", finite_rows(m.weekly_secondary)},
      {"primary_calendar_weights", finite(m.primary_calendar_weights)},
      {"secondary_calendar_weights", finite(m.secondary_calendar_weights)},
      {"primary_history", finite_rows(m.primary_history)},
      {"secondary_history", finite_rows(m.secondary_history)},
      {"last_calendar", finite(m.last_calendar)},
      {"mix_coefficients", finite(m.mix_coefficients)},
      {"cross_target_couplings", finite(m.cross_target_couplings)},
      {"last_mix", !m.last_mix || finite(*m.last_mix)},
      {"neural_embeddings", finite_rows(m.neural_embeddings)},
      {"joint_heads", finite(m.joint_heads)},
      {"expert_shift_calibration", finite(m.expert_shift_calibration)},
  };
  for (const auto& [field, ok] : checks) {
    if (!ok) return field;
  }
  return std::nullopt;
}

// Every number of a document may be finite and its forecast still not be: a weight of 1e308 makes
// the log-scale level infinite. What the document alone tells is its first step from its own last
// state (the explorer's step, the last calendar row standing for the next); a fitted document whose
// first step is not finite is refused; a document the forecast refuses for another reason loads as
// it did and is refused when a forecast is asked for.
void check_first_step_finite(const MarketStructureForecaster& model) {
  if (model.lane_ids.empty() || model.timestamps.empty() || model.primary_history.empty() ||
      model.secondary_history.empty() || model.last_calendar.size() != model.calendar_width) {
    return;
  }
  std::vector<MarketForecastRow> rows;
  try {
    rows = market::explorer_forecast_rows(model, 1);
  } catch (const GeoStError&) {
    // A forecast refused for another reason is refused when it is asked for, as before.
    return;
  }
  for (const MarketForecastRow& row : rows) {
    for (const auto& [target, value] :
         {std::pair{"primary", row.primary}, std::pair{"primary_lower", row.primary_lower},
          std::pair{"primary_upper", row.primary_upper}, std::pair{"secondary", row.secondary}}) {
      if (!std::isfinite(value)) {
        throw GeoStError::serialization("the model's first forecast step is not finite (" + std::string(target) +
                                        " of lane `" + row.lane_id +
                                        "`): a weight, level or state in the document is out of range");
      }
    }
  }
}

}  // namespace

std::string write_market_structure_forecaster_json(const MarketStructureForecaster& model) {
  if (const auto field = first_non_finite_field(model)) {
    throw GeoStError::serialization("non-finite number in `" + std::string(*field) + "` cannot be written");
  }
  std::string text;
  js::Writer w(text, js::Layout::Compact);
  describe_model().write(w, model);
  return text;
}

MarketStructureForecaster read_market_structure_forecaster_json(std::string_view text) {
  MarketStructureForecaster model;
  try {
    js::Reader r(text);
    js::read_document_with<ModelCodec>(r, model);
  } catch (const js::JsonError& error) {
    throw GeoStError::serialization(error.what());
  }
  if (auto problem = market::model_shape_problem(model)) throw GeoStError::serialization(std::move(*problem));
  check_first_step_finite(model);
  return model;
}

}  // namespace vantrel::geo_st
