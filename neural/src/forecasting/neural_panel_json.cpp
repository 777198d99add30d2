#include "vantrel/neural/forecasting/neural_panel_json.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "stored_backend.hpp"
#include "vantrel/accel/selection_json.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/codecs.hpp"
#include "vantrel/json/enum.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/forecasting/neural_panel_network.hpp"
#include "vantrel/neural/forecasting/records_json.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;
using forecasting::ForecastRow;

// ---- enumerations ----

static const auto& json_description(js::type_tag<NeuralPanelTrend>) {
  static const auto d = js::unit_enum<NeuralPanelTrend>(
      "NeuralPanelTrend", {{"Off", NeuralPanelTrend::Off}, {"PiecewiseLinear", NeuralPanelTrend::PiecewiseLinear}});
  return d;
}
static const auto& json_description(js::type_tag<NeuralPanelComponentMode>) {
  static const auto d = js::unit_enum<NeuralPanelComponentMode>(
      "NeuralPanelComponentMode",
      {{"Additive", NeuralPanelComponentMode::Additive}, {"Multiplicative", NeuralPanelComponentMode::Multiplicative}});
  return d;
}
static const auto& json_description(js::type_tag<NeuralPanelSharing>) {
  static const auto d = js::unit_enum<NeuralPanelSharing>("NeuralPanelSharing", {{"Global", NeuralPanelSharing::Global},
                                                                                 {"Local", NeuralPanelSharing::Local},
                                                                                 {"Glocal", NeuralPanelSharing::Glocal}});
  return d;
}
static const auto& json_description(js::type_tag<NeuralPanelLoss>) {
  static const auto d = js::unit_enum<NeuralPanelLoss>("NeuralPanelLoss", {{"SmoothL1", NeuralPanelLoss::SmoothL1},
                                                                           {"Mse", NeuralPanelLoss::Mse},
                                                                           {"Mae", NeuralPanelLoss::Mae},
                                                                           {"Pinball", NeuralPanelLoss::Pinball}});
  return d;
}

// ---- feature descriptions ----

static const auto& json_description(js::type_tag<CustomBasis>) {
  static const auto d = js::record<CustomBasis>("CustomBasis", js::required("period", &CustomBasis::period));
  return d;
}
static const auto& json_description(js::type_tag<SeasonalityBasis>) {
  static const auto d = js::variant_enum<SeasonalityBasis>(
      "SeasonalityBasis", js::unit_variant<DailyBasis>("Daily"), js::unit_variant<WeeklyBasis>("Weekly"),
      js::unit_variant<YearlyBasis>("Yearly"), js::struct_variant<CustomBasis>("Custom"));
  return d;
}
static const auto& json_description(js::type_tag<SeasonalityFeature>) {
  using S = SeasonalityFeature;
  static const auto d = js::record<S>(
      "Seasonality", js::required("name", &S::name), js::required("basis", &S::basis),
      js::required("harmonic", &S::harmonic), js::required("is_cosine", &S::is_cosine),
      js::required("component_mode", &S::component_mode), js::required("global_local_mode", &S::global_local_mode),
      js::optional("condition_name", &S::condition_name));
  return d;
}
static const auto& json_description(js::type_tag<EventFeature>) {
  using E = EventFeature;
  static const auto d =
      js::record<E>("Event", js::required("name", &E::name), js::required("component_mode", &E::component_mode),
                    js::required("global_local_mode", &E::global_local_mode));
  return d;
}
static const auto& json_description(js::type_tag<RegressorFeature>) {
  using R = RegressorFeature;
  static const auto d =
      js::record<R>("Regressor", js::required("name", &R::name), js::required("component_mode", &R::component_mode),
                    js::required("global_local_mode", &R::global_local_mode));
  return d;
}

namespace {

const auto& spec_description() {
  static const auto d = js::variant_enum<FutureFeatureSpec>(
      "FutureFeatureSpec", js::struct_variant<SeasonalityFeature>("Seasonality"),
      js::struct_variant<EventFeature>("Event"), js::struct_variant<RegressorFeature>("Regressor"));
  return d;
}

const auto& config_description() {
  using C = NeuralPanelConfig;
  static const auto d = js::record<C>(
      "NeuralPanelConfig", js::required("n_lags", &C::n_lags), js::required("n_forecasts", &C::n_forecasts),
      js::required("quantiles", &C::quantiles), js::required("trend", &C::trend),
      js::required("n_changepoints", &C::n_changepoints), js::required("changepoints_range", &C::changepoints_range),
      js::required("daily_fourier_order", &C::daily_fourier_order),
      js::required("weekly_fourier_order", &C::weekly_fourier_order),
      js::required("yearly_fourier_order", &C::yearly_fourier_order),
      js::required("custom_seasonalities", &C::custom_seasonalities),
      js::required("custom_seasonality_conditions", &C::custom_seasonality_conditions),
      js::required("seasonality_mode", &C::seasonality_mode), js::required("events", &C::events),
      js::required("event_mode", &C::event_mode), js::required("future_regressors", &C::future_regressors),
      js::required("lagged_regressors", &C::lagged_regressors), js::required("ar_layers", &C::ar_layers),
      js::required("lagged_reg_layers", &C::lagged_reg_layers), js::required("trend_mode", &C::trend_mode),
      js::required("seasonality_global_local", &C::seasonality_global_local),
      js::defaulted("event_global_local", &C::event_global_local, NeuralPanelSharing::Global),
      js::defaulted("regressor_global_local", &C::regressor_global_local, NeuralPanelSharing::Global),
      js::required("local_l2", &C::local_l2), js::required("seed", &C::seed), js::required("loss", &C::loss),
      js::required("epochs", &C::epochs), js::required("learning_rate", &C::learning_rate),
      js::required("weight_decay", &C::weight_decay), js::required("newer_sample_weight", &C::newer_sample_weight),
      // Absent: the "auto" selection of the reading machine (the member's default).
      js::defaulted("backend", &C::backend));
  return d;
}

using RowMap = forecasting::TextMapOf<NeuralForecastRowCodec, ForecastRow>;
using RowListMap = forecasting::TextMapOf<NeuralForecastRowList, std::vector<ForecastRow>>;

struct FittedRowsCodec {
  static void read(js::Reader& r, FittedRows& out) {
    std::map<std::string, std::vector<ForecastRow>> series;
    RowListMap::read(r, series);
    out = FittedRows::of_series(std::move(series));
  }
  static void read_value(const js::Value& v, FittedRows& out) {
    std::map<std::string, std::vector<ForecastRow>> series;
    RowListMap::read_value(v, series);
    out = FittedRows::of_series(std::move(series));
  }
  static void write(js::Writer& w, const FittedRows& v) {
    w.begin_object();
    for (const auto& [id, range] : v.ranges()) {
      w.key(id);
      w.begin_array();
      for (const ForecastRow& row : v.rows(range)) NeuralForecastRowCodec::write(w, row);
      w.end_array();
    }
    w.end_object();
  }
};

const auto& record_description() {
  using R = NeuralPanelRecord;
  static const auto d = js::record<R>(
      "NeuralPanelForecaster", js::required("config", &R::config), js::optional("scaler", &R::scaler),
      js::optional("frequency", &R::frequency), js::required<RowMap>("last_rows", &R::last_rows),
      js::defaulted<FittedRowsCodec>("fitted_rows", &R::fitted_rows), js::required("series_ids", &R::series_ids),
      js::required("global_level", &R::global_level), js::required("global_slope", &R::global_slope),
      js::required("local_levels", &R::local_levels), js::required("local_slopes", &R::local_slopes),
      js::defaulted("series_lengths", &R::series_lengths), js::defaulted("trend_changepoints", &R::trend_changepoints),
      js::defaulted("global_trend_coefficients", &R::global_trend_coefficients),
      js::defaulted("local_trend_coefficients", &R::local_trend_coefficients),
      js::defaulted("target_tails", &R::target_tails),
      js::defaulted("lagged_covariate_tails", &R::lagged_covariate_tails), js::required("ar_weights", &R::ar_weights),
      js::required("covariate_weights", &R::covariate_weights), js::defaulted("feature_weights", &R::feature_weights),
      js::defaulted("local_feature_weights", &R::local_feature_weights),
      // The two networks fill with null in both forms.
      js::defaulted("ar_net", &R::ar_net), js::defaulted("covar_net", &R::covar_net),
      js::defaulted("quantile_output_order", &R::quantile_output_order),
      js::defaulted("quantile_residual_diffs", &R::quantile_residual_diffs),
      js::required("future_regressor_weights", &R::future_regressor_weights),
      js::required("feature_schema", &R::feature_schema),
      js::defaulted("future_feature_specs", &R::future_feature_specs),
      js::defaulted("feature_weight_values", &R::feature_weight_values),
      js::defaulted("local_feature_weight_values", &R::local_feature_weight_values),
      js::defaulted("static_future_covariates", &R::static_future_covariates),
      js::optional("train_cutoff", &R::train_cutoff));
  return d;
}

template <class Map>
bool keys_are(const Map& map, const std::set<std::string_view>& ids) {
  if (map.size() != ids.size()) return false;
  for (const auto& entry : map) {
    if (!ids.contains(entry.first)) return false;
  }
  return true;
}

// The lengths a fitted record's own fields imply, which every fit writes and the forecasts read:
// the series of series_ids (those of last_rows), the length of each series (its fitted rows when
// the document holds them), the tail the autoregressive network starts from, and the trend's
// changepoints and coefficients. Fields an older document may lack are compared only when present,
// unless the forecast reads them.
void check_fitted_lengths(const NeuralPanelRecord& record) {
  const NeuralPanelConfig& config = record.config;
  const std::set<std::string_view> ids(record.series_ids.begin(), record.series_ids.end());
  if (ids.size() != record.series_ids.size()) throw js::custom_error("series_ids lists a series twice");
  if (!keys_are(record.last_rows, ids)) throw js::custom_error("series_ids and last_rows do not name the same series");
  if (!record.series_lengths.empty()) {
    if (!keys_are(record.series_lengths, ids)) {
      throw js::custom_error("series_lengths does not name the series of series_ids");
    }
    for (const auto& [id, length] : record.series_lengths) {
      const auto rows = record.fitted_rows.find(id);
      const std::uint64_t expected = rows ? std::max<std::uint64_t>(rows->size(), 1) : length;
      if (length == 0 || (!record.fitted_rows.empty() && length != expected)) {
        throw js::custom_error("series_lengths." + id + " is " + std::to_string(length) + ", but the series has " +
                               std::to_string(expected) + " fitted rows");
      }
    }
  }
  if (record.ar_net || !record.target_tails.empty()) {
    if (!keys_are(record.target_tails, ids)) {
      throw js::custom_error("target_tails does not name the series of series_ids");
    }
    // The last max(n_lags, 1) targets of each series, all of them when it is shorter.
    const std::uint64_t tail = std::max<std::uint64_t>(config.n_lags, 1);
    for (const auto& [id, values] : record.target_tails) {
      const auto length = record.series_lengths.find(id);
      const bool known = length != record.series_lengths.end();
      const std::uint64_t expected = known ? std::min(tail, length->second) : tail;
      if (known ? values.size() != expected : values.empty() || values.size() > tail) {
        throw js::custom_error("target_tails." + id + " holds " + std::to_string(values.size()) +
                               " values, not the last " + std::to_string(expected) + " targets of the series");
      }
    }
  }
  const bool piecewise = config.trend == NeuralPanelTrend::PiecewiseLinear;
  if ((piecewise || !record.trend_changepoints.empty()) && record.trend_changepoints.size() != config.n_changepoints) {
    throw js::custom_error("trend_changepoints holds " + std::to_string(record.trend_changepoints.size()) +
                           " values, not config.n_changepoints " + std::to_string(config.n_changepoints));
  }
  const std::uint64_t coefficients = std::max(config.n_changepoints, config.n_changepoints + 2);
  if ((piecewise || !record.global_trend_coefficients.empty()) &&
      record.global_trend_coefficients.size() != coefficients) {
    throw js::custom_error("global_trend_coefficients holds " +
                           std::to_string(record.global_trend_coefficients.size()) +
                           " values, not config.n_changepoints + 2 = " + std::to_string(coefficients));
  }
}

// What the reading rules let through but the forecasts could not use safely.
void check_read_record(const NeuralPanelRecord& record) {
  if (record.config.quantiles.empty()) throw js::custom_error("config.quantiles must hold at least one level");
  for (const auto& [name, network] : {std::pair{"ar_net", &record.ar_net}, std::pair{"covar_net", &record.covar_net}}) {
    if (*network && !mlp_state_is_consistent(**network)) {
      throw js::custom_error(std::string(name) + " layers do not chain from input_width to output_width");
    }
  }
  if (record.fitted()) check_fitted_lengths(record);
}

struct DocumentCodec {
  static void read(js::Reader& r, NeuralPanelRecord& out) {
    NeuralPanelRecord record;
    record_description().read(r, record);
    check_read_record(record);
    out = std::move(record);
  }
  static void read_value(const js::Value& v, NeuralPanelRecord& out) {
    NeuralPanelRecord record;
    record_description().read_value(v, record);
    check_read_record(record);
    out = std::move(record);
  }
  static void write(js::Writer& w, const NeuralPanelRecord& v) { record_description().write(w, v); }
};

// ---- non-finite numbers, refused before anything is written ----

class FiniteCheck {
 public:
  void number(double v, const std::string& path) {
    if (found_.empty() && !std::isfinite(v)) found_ = path;
  }
  void list(const std::vector<double>& values, const std::string& path) {
    for (std::size_t i = 0; i < values.size() && found_.empty(); ++i) number(values[i], path + "[" + std::to_string(i) + "]");
  }
  template <class T>
  void map(const std::map<std::string, T>& values, const std::string& path) {
    for (const auto& [key, value] : values) {
      if (!found_.empty()) return;
      const std::string at = path + "." + key;
      if constexpr (std::is_same_v<T, double>) {
        number(value, at);
      } else if constexpr (std::is_same_v<T, std::vector<double>>) {
        list(value, at);
      } else {
        map(value, at);
      }
    }
  }
  void row(const ForecastRow& row, const std::string& path) {
    number(row.target, path + ".target");
    for (const auto& [name, value] : row.covariates) {
      // A missing covariate is left out of the row; an infinite one cannot be written.
      if (std::isinf(value)) number(value, path + ".covariates." + name);
    }
  }
  void network(const std::optional<MlpState>& state, const std::string& path) {
    if (state && found_.empty()) found_ = first_non_finite(*state, path);
  }
  const std::string& found() const noexcept { return found_; }

 private:
  std::string found_;
};

std::string first_non_finite_field(const NeuralPanelRecord& r) {
  FiniteCheck check;
  const NeuralPanelConfig& c = r.config;
  check.list(c.quantiles, "config.quantiles");
  check.number(c.changepoints_range, "config.changepoints_range");
  for (const auto& [name, seasonality] : c.custom_seasonalities) {
    check.number(seasonality.first, "config.custom_seasonalities." + name);
  }
  check.number(c.local_l2, "config.local_l2");
  check.number(c.learning_rate, "config.learning_rate");
  check.number(c.weight_decay, "config.weight_decay");
  if (r.scaler) {
    check.number(r.scaler->mean, "scaler.mean");
    check.number(r.scaler->scale, "scaler.scale");
  }
  for (const auto& [id, row] : r.last_rows) check.row(row, "last_rows." + id);
  for (const auto& [id, range] : r.fitted_rows.ranges()) {
    for (const ForecastRow& row : r.fitted_rows.rows(range)) check.row(row, "fitted_rows." + id);
  }
  check.number(r.global_level, "global_level");
  check.number(r.global_slope, "global_slope");
  check.map(r.local_levels, "local_levels");
  check.map(r.local_slopes, "local_slopes");
  check.list(r.trend_changepoints, "trend_changepoints");
  check.list(r.global_trend_coefficients, "global_trend_coefficients");
  check.map(r.local_trend_coefficients, "local_trend_coefficients");
  check.map(r.target_tails, "target_tails");
  check.map(r.lagged_covariate_tails, "lagged_covariate_tails");
  check.list(r.ar_weights, "ar_weights");
  check.map(r.covariate_weights, "covariate_weights");
  check.map(r.feature_weights, "feature_weights");
  check.map(r.local_feature_weights, "local_feature_weights");
  check.network(r.ar_net, "ar_net");
  check.network(r.covar_net, "covar_net");
  check.list(r.quantile_output_order, "quantile_output_order");
  check.list(r.quantile_residual_diffs, "quantile_residual_diffs");
  check.map(r.future_regressor_weights, "future_regressor_weights");
  for (std::size_t i = 0; i < r.future_feature_specs.size(); ++i) {
    if (const auto* s = std::get_if<SeasonalityFeature>(&r.future_feature_specs[i])) {
      if (const auto* custom = std::get_if<CustomBasis>(&s->basis)) {
        check.number(custom->period, "future_feature_specs[" + std::to_string(i) + "].basis.period");
      }
    }
  }
  check.list(r.feature_weight_values, "feature_weight_values");
  check.map(r.local_feature_weight_values, "local_feature_weight_values");
  check.map(r.static_future_covariates, "static_future_covariates");
  return check.found();
}

}  // namespace

void NeuralPanelConfigJson::read(js::Reader& r, NeuralPanelConfig& out) const { config_description().read(r, out); }
void NeuralPanelConfigJson::read_value(const js::Value& v, NeuralPanelConfig& out) const {
  config_description().read_value(v, out);
}
void NeuralPanelConfigJson::write(js::Writer& w, const NeuralPanelConfig& v) const { config_description().write(w, v); }
const NeuralPanelConfigJson& json_description(js::type_tag<NeuralPanelConfig>) {
  static const NeuralPanelConfigJson description;
  return description;
}

void FutureFeatureSpecJson::read(js::Reader& r, FutureFeatureSpec& out) const { spec_description().read(r, out); }
void FutureFeatureSpecJson::read_value(const js::Value& v, FutureFeatureSpec& out) const {
  spec_description().read_value(v, out);
}
void FutureFeatureSpecJson::write(js::Writer& w, const FutureFeatureSpec& v) const { spec_description().write(w, v); }
const FutureFeatureSpecJson& json_description(js::type_tag<FutureFeatureSpec>) {
  static const FutureFeatureSpecJson description;
  return description;
}

js::Value neural_panel_config_to_value(const NeuralPanelConfig& config) { return js::to_value(config); }

std::string neural_panel_forecaster_to_json(const NeuralPanelRecord& record) {
  const std::string found = first_non_finite_field(record);
  if (!found.empty()) {
    throw core::ModelError::serialization("cannot write " + found + ": it holds a non-finite number");
  }
  return js::to_string_pretty<NeuralPanelRecord, DocumentCodec>(record);
}

NeuralPanelRecord read_neural_panel_forecaster_json(std::string_view text) {
  return js::from_text<NeuralPanelRecord, DocumentCodec>(text);
}

std::string NeuralPanelForecaster::to_json() const { return neural_panel_forecaster_to_json(record_); }

NeuralPanelForecaster NeuralPanelForecaster::from_json(std::string_view text) {
  NeuralPanelRecord record;
  try {
    record = read_neural_panel_forecaster_json(text);
  } catch (const js::JsonError& error) {
    throw core::ModelError::serialization(error.what());
  }
  record.config.backend = detail::resolve_stored_backend(record.config.backend, accel::AcceleratorOperation::Dense);
  return NeuralPanelForecaster(std::move(record));
}

}  // namespace vantrel::neural
