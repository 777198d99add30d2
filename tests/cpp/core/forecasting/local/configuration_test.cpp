#include "vantrel/forecasting/local/configuration.hpp"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::ts;

constexpr const char* kDefaultText =
    R"({"growth":"Linear","component_mode":"Additive","fit_loss":"Squared","huber_delta":1.345,"irls_iterations":5,)"
    R"("changepoints":25,"changepoint_range":1.0,"changepoint_timestamps":[],"yearly_fourier_order":0,)"
    R"("weekly_fourier_order":3,"daily_fourier_order":0,"auto_yearly_seasonality":true,"auto_weekly_seasonality":true,)"
    R"("auto_daily_seasonality":true,"custom_seasonalities":[],"changepoint_l2_regularization":0.05,)"
    R"("changepoint_l1_regularization":0.0,"seasonality_l2_regularization":0.01,"yearly_l2_regularization":null,)"
    R"("weekly_l2_regularization":null,"daily_l2_regularization":null,"event_l2_regularization":0.01,)"
    R"("regressor_l2_regularization":0.01,"event_l2_regularization_by_name":{},"regressor_l2_regularization_by_name":{},)"
    R"("events":[],"event_mode":null,"extra_regressors":[],"regressor_modes":{},"extra_regressor_monotonic_constraints":{},)"
    R"("regressor_standardization":"Auto","future_regressors":{},"future_regressors_by_series":{},"trend_adjustments":{},)"
    R"("trend_adjustments_by_series":{},"residual_shock_window":0,"residual_shock_scale":0.0,"residual_shock_decay":1.0,)"
    R"("interval_levels":[],"quantile_levels":[],"uncertainty_samples":0,"trend_uncertainty_policy":"Laplace",)"
    R"("trend_uncertainty_scale":1.0,"coefficient_uncertainty_scale":1.0,"uncertainty_seed":14172296343723622691,)"
    R"("cap":null,"floor":0.0,"cap_regressor":null,"floor_regressor":null})";

std::string written(const PiecewiseLinearSeasonalConfig& config) {
  std::string out;
  write_piecewise_linear_seasonal_config(config, out);
  return out;
}

PiecewiseLinearSeasonalConfig read(std::string_view text) {
  json::Reader r(text);
  PiecewiseLinearSeasonalConfig config = read_piecewise_linear_seasonal_config(r);
  r.finish();
  return config;
}

std::string config_read_error(std::string_view text) {
  try {
    read(text);
  } catch (const json::JsonError& error) {
    return error.message();
  }
  return "<no error>";
}

std::string without(std::string text, const std::string& piece) {
  const std::size_t at = text.find(piece);
  EXPECT_NE(at, std::string::npos) << piece;
  text.erase(at, piece.size());
  return text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  return text;
}

TEST(PiecewiseConfigJsonTest, DefaultTextAndReadBack) {
  EXPECT_EQ(written(PiecewiseLinearSeasonalConfig{}), kDefaultText);
  const PiecewiseLinearSeasonalConfig back = read(kDefaultText);
  EXPECT_EQ(back, PiecewiseLinearSeasonalConfig{});
  EXPECT_EQ(back.uncertainty_seed, 14172296343723622691ULL);

  for (const char* optional_key : {R"("cap":null,)", R"("cap_regressor":null,)", R"("event_mode":null,)",
                                   R"("yearly_l2_regularization":null,)", R"(,"floor_regressor":null)"}) {
    EXPECT_EQ(read(without(kDefaultText, optional_key)), PiecewiseLinearSeasonalConfig{}) << optional_key;
  }
  EXPECT_EQ(config_read_error(without(kDefaultText, R"("floor":0.0,)")), "missing field `floor`");
  EXPECT_EQ(config_read_error(without(without(kDefaultText, R"("floor":0.0,)"), R"("growth":"Linear",)")),
            "missing field `growth`");
  EXPECT_EQ(config_read_error(replaced(kDefaultText, R"("growth":"Linear")", R"("growth":"linear")")),
            "unknown variant `linear`, expected one of `Linear`, `Flat`, `Logistic`");
  EXPECT_EQ(config_read_error(replaced(kDefaultText, R"("fit_loss":"Squared")", R"("fit_loss":"L1")")),
            "unknown variant `L1`, expected `Squared` or `Huber`");
  EXPECT_EQ(read(replaced(kDefaultText, R"("growth":"Linear")", R"("growth":{"Logistic":null})")).growth,
            PiecewiseLinearGrowth::Logistic);
  EXPECT_EQ(read(replaced(kDefaultText, R"("floor":0.0,)", R"("floor":0.0,"comment":[1,{"x":2}],)")),
            PiecewiseLinearSeasonalConfig{});
  EXPECT_EQ(config_read_error(replaced(kDefaultText, R"("floor":0.0,)", R"("floor":0.0,"growth":"Flat",)")),
            "duplicate field `growth`");
  EXPECT_EQ(config_read_error(replaced(kDefaultText, R"("floor":0.0)", R"("floor":null)")), "invalid type: null, expected f64");
  EXPECT_EQ(read(replaced(kDefaultText, R"("huber_delta":1.345)", R"("huber_delta":2)")).huber_delta, 2.0);
  EXPECT_EQ(config_read_error(replaced(kDefaultText, R"("trend_adjustments":{})", R"("trend_adjustments":{"x":1.0})")),
            "invalid value: string \"x\", expected u64");
}

TEST(PiecewiseConfigJsonTest, FieldForms) {
  PiecewiseLinearSeasonalConfig config;
  config.trend_adjustments = {{10, 1.5}, {2, 0.5}};
  config.trend_adjustments_by_series = {{"s", {{3, 2.0}}}};
  config.regressor_modes = {{"b", PiecewiseLinearComponentMode::Additive},
                            {"B", PiecewiseLinearComponentMode::Multiplicative},
                            {"a", PiecewiseLinearComponentMode::Additive}};
  config.extra_regressor_monotonic_constraints = {{"a", -1}};
  config.changepoint_timestamps = {ts("2024-01-01T00:00:01.5Z"), ts("2024-01-02T00:00:00.000001Z")};
  config.events = {{"promo", ts("2024-03-10 23:00"), -1, 1}};
  config.custom_seasonalities = {{"monthly", 30.5, 5, PiecewiseLinearComponentMode::Multiplicative, "on", std::nullopt}};
  config.cap = INFINITY;
  config.future_regressors_by_series = {{"s", {{"x", {1.0, 2.0}}}}};
  const std::string text = written(config);
  EXPECT_NE(text.find(R"("trend_adjustments":{"2":0.5,"10":1.5},"trend_adjustments_by_series":{"s":{"3":2.0}})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("regressor_modes":{"B":"Multiplicative","a":"Additive","b":"Additive"})"), std::string::npos);
  EXPECT_NE(text.find(R"("changepoint_timestamps":["2024-01-01T00:00:01.500","2024-01-02T00:00:00.000001"])"),
            std::string::npos);
  EXPECT_NE(text.find(R"("events":[{"name":"promo","timestamp":"2024-03-10T23:00:00","lower_window":-1,"upper_window":1}])"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"name":"monthly","period_days":30.5,"fourier_order":5,"mode":"Multiplicative",)"
                      R"("condition_name":"on","l2_regularization":null})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("cap":null)"), std::string::npos);
  PiecewiseLinearSeasonalConfig expected = config;
  expected.cap.reset();  // an infinite cap is written as null and reads back absent
  EXPECT_EQ(read(text), expected);

  // The array form holds all 49 values.
  std::string array = "[";
  const json::Value object = json::parse(kDefaultText);
  std::size_t count = 0;
  for (const std::string key : {"growth", "component_mode", "fit_loss", "huber_delta", "irls_iterations", "changepoints",
                                "changepoint_range", "changepoint_timestamps", "yearly_fourier_order",
                                "weekly_fourier_order", "daily_fourier_order", "auto_yearly_seasonality",
                                "auto_weekly_seasonality", "auto_daily_seasonality", "custom_seasonalities",
                                "changepoint_l2_regularization", "changepoint_l1_regularization",
                                "seasonality_l2_regularization", "yearly_l2_regularization", "weekly_l2_regularization",
                                "daily_l2_regularization", "event_l2_regularization", "regressor_l2_regularization",
                                "event_l2_regularization_by_name", "regressor_l2_regularization_by_name", "events",
                                "event_mode", "extra_regressors", "regressor_modes",
                                "extra_regressor_monotonic_constraints", "regressor_standardization",
                                "future_regressors", "future_regressors_by_series", "trend_adjustments",
                                "trend_adjustments_by_series", "residual_shock_window", "residual_shock_scale",
                                "residual_shock_decay", "interval_levels", "quantile_levels", "uncertainty_samples",
                                "trend_uncertainty_policy", "trend_uncertainty_scale", "coefficient_uncertainty_scale",
                                "uncertainty_seed", "cap", "floor", "cap_regressor"}) {
    array += (count++ ? "," : "") + json::to_string(*object.find(key));
  }
  EXPECT_EQ(config_read_error(array + "]"), "invalid length 48, expected struct PiecewiseLinearSeasonalConfig with 49 elements");
  EXPECT_EQ(read(array + ",null]"), PiecewiseLinearSeasonalConfig{});
  EXPECT_EQ(config_read_error("5"), "invalid type: integer `5`, expected struct PiecewiseLinearSeasonalConfig");
}

TEST(PiecewiseConfigValidationTest, ChecksInOrder) {
  using C = PiecewiseLinearSeasonalConfig;
  using Change = std::function<void(C&)>;
  const double nan = std::nan("");
  const std::pair<Change, const char*> cases[] = {
      {[](C& c) { c.changepoint_range = 0.0; }, "changepoint_range must be finite and in (0, 1]"},
      {[](C& c) { c.changepoint_range = 1.0000001; }, "changepoint_range must be finite and in (0, 1]"},
      {[](C& c) { c.changepoint_l2_regularization = -1; }, "changepoint_l2_regularization must be a finite nonnegative value"},
      {[&](C& c) { c.changepoint_l1_regularization = nan; }, "changepoint_l1_regularization must be a finite nonnegative value"},
      {[](C& c) { c.huber_delta = 0.0; }, "huber_delta must be a finite positive value"},
      {[](C& c) { c.irls_iterations = 1001; }, "irls_iterations must be at most 1000"},
      {[](C& c) { c.seasonality_l2_regularization = INFINITY; }, "seasonality_l2_regularization must be a finite nonnegative value"},
      {[](C& c) { c.yearly_l2_regularization = -1.0; }, "yearly_l2_regularization must be a finite nonnegative value"},
      {[](C& c) { c.daily_l2_regularization = -1.0; }, "daily_l2_regularization must be a finite nonnegative value"},
      {[](C& c) { c.event_l2_regularization = -1; }, "event_l2_regularization must be a finite nonnegative value"},
      {[](C& c) { c.regressor_l2_regularization = -1; }, "regressor_l2_regularization must be a finite nonnegative value"},
      {[](C& c) { c.trend_uncertainty_scale = -1; }, "trend_uncertainty_scale must be a finite nonnegative value"},
      {[](C& c) { c.coefficient_uncertainty_scale = -1; }, "coefficient_uncertainty_scale must be a finite nonnegative value"},
      {[](C& c) { c.changepoint_timestamps = {ts("2024-01-02"), ts("2024-01-01"), ts("2024-01-02 00:00:00")}; },
       "changepoint_timestamps must be unique"},
      {[](C& c) { c.custom_seasonalities = {{"", 1, 1, {}, {}, {}}}; }, "custom seasonality names must not be empty"},
      {[](C& c) { c.custom_seasonalities = {{"m", 1, 1, {}, {}, {}}, {"m", -1, 0, {}, {}, {}}}; },
       "custom seasonality names must be unique"},
      {[](C& c) { c.custom_seasonalities = {{"m", -1, 0, {}, {}, {}}}; },
       "custom seasonality m period_days must be a positive finite value"},
      {[](C& c) { c.custom_seasonalities = {{"m", 1, 0, {}, {}, {}}}; }, "custom seasonality m fourier_order must be positive"},
      {[](C& c) { c.custom_seasonalities = {{"m", 1, 1, {}, "", {}}}; }, "custom seasonality m condition_name must not be empty"},
      {[](C& c) { c.custom_seasonalities = {{"m", 1, 1, {}, {}, -1.0}}; },
       "custom seasonality m l2_regularization must be a finite nonnegative value"},
      {[](C& c) { c.events = {{"", ts("2024-01-01"), 0, 0}}; }, "piecewise seasonal event names must not be empty"},
      {[](C& c) { c.events = {{"e", ts("2024-01-01"), 2, 1}}; }, "piecewise seasonal event e lower_window must be <= upper_window"},
      {[](C& c) { c.extra_regressors = {"a", "a", ""}; }, "extra regressor names must not be empty"},
      {[](C& c) { c.extra_regressors = {"a", "b", "a"}; }, "extra regressor names must be unique"},
      {[](C& c) { c.regressor_modes = {{"", PiecewiseLinearComponentMode::Additive}}; }, "regressor mode names must not be empty"},
      {[](C& c) { c.regressor_modes = {{"z", PiecewiseLinearComponentMode::Additive}}; },
       "regressor mode z does not match an extra regressor"},
      {[](C& c) { c.extra_regressor_monotonic_constraints = {{"", 0}}; },
       "extra regressor monotonic constraint names must not be empty"},
      {[](C& c) { c.extra_regressor_monotonic_constraints = {{"z", 2}}; },
       "extra regressor monotonic constraint z does not match an extra regressor"},
      {[](C& c) { c.extra_regressors = {"x"}; c.extra_regressor_monotonic_constraints = {{"x", 2}}; },
       "extra regressor monotonic constraints must be -1, 0, or 1"},
      {[](C& c) { c.future_regressors = {{"", {}}}; }, "future regressor names must not be empty"},
      {[&](C& c) { c.future_regressors = {{"x", {1.0, nan}}}; }, "future regressor x values must be finite"},
      {[](C& c) { c.future_regressors_by_series = {{"", {}}}; }, "future regressor series ids must not be empty"},
      {[](C& c) { c.future_regressors_by_series = {{"s", {{"", {}}}}}; }, "per-series future regressor names must not be empty"},
      {[](C& c) { c.future_regressors_by_series = {{"s", {{"x", {INFINITY}}}}}; },
       "per-series future regressor x for series s values must be finite"},
      {[](C& c) { c.trend_adjustments = {{0, 1.0}}; }, "trend_adjustments horizon keys must be positive"},
      {[](C& c) { c.trend_adjustments = {{3, 0.0}}; }, "trend_adjustments multipliers must be positive finite values"},
      {[](C& c) { c.trend_adjustments_by_series = {{"", {}}}; }, "trend adjustment series ids must not be empty"},
      {[](C& c) { c.trend_adjustments_by_series = {{"s", {{0, 1.0}}}}; },
       "trend_adjustments_by_series[s] horizon keys must be positive"},
      {[](C& c) { c.residual_shock_scale = -1; }, "residual_shock_scale must be a finite nonnegative value"},
      {[](C& c) { c.residual_shock_decay = 1.5; }, "residual_shock_decay must be finite and in [0, 1]"},
      {[](C& c) { c.event_l2_regularization_by_name = {{"", 1}}; }, "event l2 regularization names must not be empty"},
      {[](C& c) { c.event_l2_regularization_by_name = {{"z", 1}}; }, "event l2 regularization z does not match a configured event"},
      {[](C& c) { c.events = {{"e", ts("2024-01-01"), 0, 0}}; c.event_l2_regularization_by_name = {{"e", -1}}; },
       "event l2 regularization e must be a finite nonnegative value"},
      {[](C& c) { c.regressor_l2_regularization_by_name = {{"", 1}}; }, "regressor l2 regularization names must not be empty"},
      {[](C& c) { c.regressor_l2_regularization_by_name = {{"z", 1}}; },
       "regressor l2 regularization z does not match an extra regressor"},
      {[](C& c) { c.extra_regressors = {"x"}; c.regressor_l2_regularization_by_name = {{"x", -1}}; },
       "regressor l2 regularization x must be a finite nonnegative value"},
      {[](C& c) { c.interval_levels = {0.5, 1.0}; }, "prediction interval levels must be finite and in (0, 1)"},
      {[](C& c) { c.interval_levels = {0.8, 0.5, 0.8 + 1e-13}; }, "prediction interval levels must be unique"},
      {[](C& c) { c.quantile_levels = {0.0}; }, "quantile levels must be finite and in (0, 1)"},
      {[](C& c) { c.quantile_levels = {0.5, 0.5}; }, "quantile levels must be unique"},
      {[&](C& c) { c.floor = nan; }, "piecewise seasonal floor must be finite"},
      {[](C& c) { c.cap_regressor = ""; }, "cap_regressor must not be empty"},
      {[](C& c) { c.floor_regressor = ""; }, "floor_regressor must not be empty"},
      {[](C& c) { c.growth = PiecewiseLinearGrowth::Logistic; }, "logistic piecewise seasonal growth requires cap or cap_regressor"},
      {[](C& c) { c.growth = PiecewiseLinearGrowth::Logistic; c.cap = 5.0; c.floor = 5.0; },
       "logistic piecewise seasonal cap must be finite and greater than floor"},
      {[](C& c) { c.growth = PiecewiseLinearGrowth::Logistic; c.cap = 5.0; c.cap_regressor = "cap"; c.floor = 6.0; },
       "logistic piecewise seasonal cap must be finite and greater than floor"},
  };
  for (const auto& [change, message] : cases) {
    C config;
    change(config);
    EXPECT_EQ(invalid_input_message([&] { validate_piecewise_linear_seasonal_config(config); }), message);
  }
  const std::pair<Change, const char*> accepted[] = {
      {[](C&) {}, "defaults"},
      {[](C& c) { c.residual_shock_decay = 0.0; c.changepoint_l1_regularization = 0.0; c.changepoints = 0; }, "zeros"},
      {[](C& c) { c.events = {{"e", ts("2024-01-01"), -1, -1}, {"e", ts("2024-02-01"), 0, 3}}; }, "shared event names"},
      {[](C& c) { c.growth = PiecewiseLinearGrowth::Logistic; c.cap_regressor = "cap"; }, "cap regressor alone"},
      {[](C& c) { c.cap = -INFINITY; }, "cap unused without logistic growth"},
      {[](C& c) { c.growth = PiecewiseLinearGrowth::Flat; c.cap = 0.0; c.floor = 3.0; }, "flat growth"},
      {[](C& c) { c.interval_levels = {0.8, 0.8 + 2e-12}; }, "levels 2e-12 apart"},
  };
  for (const auto& [change, name] : accepted) {
    C config;
    change(config);
    EXPECT_EQ(invalid_input_message([&] { validate_piecewise_linear_seasonal_config(config); }), "<no error>") << name;
  }
  const std::vector<PiecewiseLinearEvent> events = {{"b", {}, 0, 0}, {"a", {}, 0, 0}, {"b", {}, 0, 0}};
  EXPECT_EQ(sorted_event_names(events), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace vantrel::forecasting
