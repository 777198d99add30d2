#include "forecasting/local/configuration_codecs.hpp"

#include <charconv>

#include "forecasting/json_support.hpp"
#include "vantrel/forecasting/codecs.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {

namespace js = vantrel::json;

namespace {

// Objects keyed by horizon steps written as decimal digits ("2" before "10": numeric order); a
// repeated key keeps its last value.
struct HorizonMapCodec {
  using Map = std::map<std::uint64_t, double>;
  static std::uint64_t step_of(const std::string& key) {
    std::uint64_t step = 0;
    const auto result = std::from_chars(key.data(), key.data() + key.size(), step);
    if (key.empty() || result.ec != std::errc() || result.ptr != key.data() + key.size()) {
      throw js::invalid_value(js::found::string(key), "u64");
    }
    return step;
  }
  static void read(js::Reader& r, Map& out) {
    Map items;
    r.read_object("a map", [&] {
      bool first = true;
      std::string key;
      while (r.next_key(first, key)) {
        const std::uint64_t step = r.located([&] { return step_of(key); });
        r.expect_colon();
        items.insert_or_assign(step, r.read_f64());
      }
    });
    out = std::move(items);
  }
  static void read_value(const js::Value& v, Map& out) {
    if (!v.is_object()) throw js::invalid_type(js::found_of(v), "a map");
    Map items;
    for (const auto& [key, element] : v.as_object()) items.insert_or_assign(step_of(key), js::f64_from_value(element));
    out = std::move(items);
  }
  static void write(js::Writer& w, const Map& v) {
    w.begin_object();
    for (const auto& [step, value] : v) {
      w.key(std::to_string(step));
      w.write_double(value);
    }
    w.end_object();
  }
};

const auto& event_fields() {
  using E = PiecewiseLinearEvent;
  static const auto d = js::record<E>("PiecewiseLinearEvent", js::required("name", &E::name),
                                      js::required("timestamp", &E::timestamp),
                                      js::required("lower_window", &E::lower_window),
                                      js::required("upper_window", &E::upper_window));
  return d;
}

const auto& seasonality_fields() {
  using S = PiecewiseLinearSeasonality;
  static const auto d = js::record<S>("PiecewiseLinearSeasonality", js::required("name", &S::name),
                                      js::required("period_days", &S::period_days),
                                      js::required("fourier_order", &S::fourier_order), js::optional("mode", &S::mode),
                                      js::optional("condition_name", &S::condition_name),
                                      js::optional("l2_regularization", &S::l2_regularization));
  return d;
}

const auto& config_fields() {
  using C = PiecewiseLinearSeasonalConfig;
  static const auto d = js::record<C>(
      "PiecewiseLinearSeasonalConfig", js::required("growth", &C::growth),
      js::required("component_mode", &C::component_mode), js::required("fit_loss", &C::fit_loss),
      js::required("huber_delta", &C::huber_delta), js::required("irls_iterations", &C::irls_iterations),
      js::required("changepoints", &C::changepoints), js::required("changepoint_range", &C::changepoint_range),
      js::required("changepoint_timestamps", &C::changepoint_timestamps),
      js::required("yearly_fourier_order", &C::yearly_fourier_order),
      js::required("weekly_fourier_order", &C::weekly_fourier_order),
      js::required("daily_fourier_order", &C::daily_fourier_order),
      js::required("auto_yearly_seasonality", &C::auto_yearly_seasonality),
      js::required("auto_weekly_seasonality", &C::auto_weekly_seasonality),
      js::required("auto_daily_seasonality", &C::auto_daily_seasonality),
      js::required("custom_seasonalities", &C::custom_seasonalities),
      js::required("changepoint_l2_regularization", &C::changepoint_l2_regularization),
      js::required("changepoint_l1_regularization", &C::changepoint_l1_regularization),
      js::required("seasonality_l2_regularization", &C::seasonality_l2_regularization),
      js::optional("yearly_l2_regularization", &C::yearly_l2_regularization),
      js::optional("weekly_l2_regularization", &C::weekly_l2_regularization),
      js::optional("daily_l2_regularization", &C::daily_l2_regularization),
      js::required("event_l2_regularization", &C::event_l2_regularization),
      js::required("regressor_l2_regularization", &C::regressor_l2_regularization),
      js::required("event_l2_regularization_by_name", &C::event_l2_regularization_by_name),
      js::required("regressor_l2_regularization_by_name", &C::regressor_l2_regularization_by_name),
      js::required("events", &C::events), js::optional("event_mode", &C::event_mode),
      js::required("extra_regressors", &C::extra_regressors), js::required("regressor_modes", &C::regressor_modes),
      js::required("extra_regressor_monotonic_constraints", &C::extra_regressor_monotonic_constraints),
      js::required("regressor_standardization", &C::regressor_standardization),
      js::required("future_regressors", &C::future_regressors),
      js::required("future_regressors_by_series", &C::future_regressors_by_series),
      js::required<HorizonMapCodec>("trend_adjustments", &C::trend_adjustments),
      js::required<TextMapOf<HorizonMapCodec, std::map<std::uint64_t, double>>>("trend_adjustments_by_series",
                                                                               &C::trend_adjustments_by_series),
      js::required("residual_shock_window", &C::residual_shock_window),
      js::required("residual_shock_scale", &C::residual_shock_scale),
      js::required("residual_shock_decay", &C::residual_shock_decay),
      js::required("interval_levels", &C::interval_levels), js::required("quantile_levels", &C::quantile_levels),
      js::required("uncertainty_samples", &C::uncertainty_samples),
      js::required("trend_uncertainty_policy", &C::trend_uncertainty_policy),
      js::required("trend_uncertainty_scale", &C::trend_uncertainty_scale),
      js::required("coefficient_uncertainty_scale", &C::coefficient_uncertainty_scale),
      js::required("uncertainty_seed", &C::uncertainty_seed), js::optional("cap", &C::cap),
      js::required("floor", &C::floor), js::optional("cap_regressor", &C::cap_regressor),
      js::optional("floor_regressor", &C::floor_regressor));
  static_assert(std::remove_cvref_t<decltype(d)>::field_count == 49);
  return d;
}

}  // namespace

#define VANTREL_PIECEWISE_DESCRIPTION(Name, T, describe)                                                \
  void Name::read(js::Reader& r, T& out) const { describe().read(r, out); }                           \
  void Name::read_value(const js::Value& v, T& out) const { describe().read_value(v, out); }          \
  void Name::write(js::Writer& w, const T& v) const { describe().write(w, v); }                       \
  const Name& json_description(js::type_tag<T>) {                                                     \
    static const Name description;                                                                    \
    return description;                                                                               \
  }
VANTREL_PIECEWISE_DESCRIPTION(PiecewiseLinearEventJson, PiecewiseLinearEvent, event_fields)
VANTREL_PIECEWISE_DESCRIPTION(PiecewiseLinearSeasonalityJson, PiecewiseLinearSeasonality, seasonality_fields)
VANTREL_PIECEWISE_DESCRIPTION(PiecewiseLinearSeasonalConfigJson, PiecewiseLinearSeasonalConfig, config_fields)
#undef VANTREL_PIECEWISE_DESCRIPTION

#define VANTREL_PIECEWISE_ENUM(Name, E, ...)                                                           \
  namespace {                                                                                         \
  const auto& Name##_names() {                                                                        \
    static const auto d = js::unit_enum<E>(#E, {__VA_ARGS__});                                        \
    return d;                                                                                         \
  }                                                                                                   \
  }                                                                                                   \
  void Name::read(js::Reader& r, E& out) const { Name##_names().read(r, out); }                      \
  void Name::read_value(const js::Value& v, E& out) const { Name##_names().read_value(v, out); }     \
  void Name::write(js::Writer& w, const E& v) const { Name##_names().write(w, v); }                  \
  const Name& json_description(js::type_tag<E>) {                                                     \
    static const Name description;                                                                    \
    return description;                                                                               \
  }
VANTREL_PIECEWISE_ENUM(PiecewiseLinearGrowthJson, PiecewiseLinearGrowth, {"Linear", PiecewiseLinearGrowth::Linear},
                       {"Flat", PiecewiseLinearGrowth::Flat}, {"Logistic", PiecewiseLinearGrowth::Logistic})
VANTREL_PIECEWISE_ENUM(PiecewiseLinearComponentModeJson, PiecewiseLinearComponentMode,
                       {"Additive", PiecewiseLinearComponentMode::Additive},
                       {"Multiplicative", PiecewiseLinearComponentMode::Multiplicative})
VANTREL_PIECEWISE_ENUM(PiecewiseLinearFitLossJson, PiecewiseLinearFitLoss, {"Squared", PiecewiseLinearFitLoss::Squared},
                       {"Huber", PiecewiseLinearFitLoss::Huber})
VANTREL_PIECEWISE_ENUM(PiecewiseLinearRegressorStandardizationJson, PiecewiseLinearRegressorStandardization,
                       {"None", PiecewiseLinearRegressorStandardization::None},
                       {"Auto", PiecewiseLinearRegressorStandardization::Auto})
VANTREL_PIECEWISE_ENUM(PiecewiseLinearTrendUncertaintyPolicyJson, PiecewiseLinearTrendUncertaintyPolicy,
                       {"Normal", PiecewiseLinearTrendUncertaintyPolicy::Normal},
                       {"Laplace", PiecewiseLinearTrendUncertaintyPolicy::Laplace})
#undef VANTREL_PIECEWISE_ENUM

void write_piecewise_linear_seasonal_config(const PiecewiseLinearSeasonalConfig& config, js::Writer& writer) {
  config_fields().write(writer, config);
}

void write_piecewise_linear_seasonal_config(const PiecewiseLinearSeasonalConfig& config, std::string& out) {
  js::Writer w(out);
  write_piecewise_linear_seasonal_config(config, w);
}

PiecewiseLinearSeasonalConfig read_piecewise_linear_seasonal_config(js::Reader& reader) {
  PiecewiseLinearSeasonalConfig config;
  config_fields().read(reader, config);
  return config;
}

}  // namespace vantrel::forecasting
