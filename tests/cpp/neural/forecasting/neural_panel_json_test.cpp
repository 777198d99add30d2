#include "vantrel/neural/forecasting/neural_panel_json.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/neural_panel_support.hpp"
#include "test_support.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/json/error.hpp"

namespace vantrel::neural {
namespace {

std::string panel_read_error(const std::string& text) {
  try {
    NeuralPanelForecaster::from_json(text);
  } catch (const core::ModelError& error) {
    return error.what();
  }
  return "<no error>";
}

NeuralPanelForecaster fitted_forecaster() {
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.n_lags = 3;
  config.n_forecasts = 2;
  config.quantiles = {0.2, 0.8};
  config.weekly_fourier_order = 1;
  config.custom_seasonalities = {{"shift", {12.0, 1}}};
  config.events = {{"promo", {0, 1}}};
  config.lagged_regressors = {{"price", 2}};
  config.ar_layers = {4};
  config.trend_mode = NeuralPanelSharing::Glocal;
  config.seasonality_global_local = NeuralPanelSharing::Local;
  config.n_changepoints = 2;
  testing::PlantedPanel panel;
  panel.series = {{"a", 10.0, 0.1, 0.1, 50, 2.0}, {"b", 20.0, 0.0, 0.2, 30, 1.0}};
  panel.event_effect = 2.0;
  panel.noise = 0.3;
  NeuralPanelForecaster model(config);
  model.fit(testing::planted_frame(panel, 60));
  return model;
}

TEST(NeuralPanelJsonTest, DocumentsReadBackToTheSameText) {
  const NeuralPanelForecaster fitted = fitted_forecaster();
  const std::string text = fitted.to_json();
  const NeuralPanelForecaster back = NeuralPanelForecaster::from_json(text);
  EXPECT_EQ(back.to_json(), text);
  EXPECT_EQ(back.record(), fitted.record());
  EXPECT_EQ(back.quantiles_json(4), fitted.quantiles_json(4));
  EXPECT_EQ(text.substr(0, 24), "{\n  \"config\": {\n    \"n_l");
  EXPECT_NE(text.find("\"basis\": {\n          \"Custom\": {\n            \"period\": 12.0\n"), std::string::npos);

  const NeuralPanelForecaster unfitted(testing::cpu_panel_config());
  const std::string empty = unfitted.to_json();
  for (const char* key : {"\"scaler\": null", "\"frequency\": null", "\"ar_net\": null", "\"covar_net\": null",
                          "\"train_cutoff\": null", "\"global_level\": 0.0", "\"last_rows\": {}", "\"ar_weights\": []"}) {
    EXPECT_NE(empty.find(key), std::string::npos) << key;
  }
  const NeuralPanelForecaster unfitted_back = NeuralPanelForecaster::from_json(empty);
  EXPECT_FALSE(unfitted_back.is_fitted());
  EXPECT_EQ(unfitted_back.to_json(), empty);
  EXPECT_EQ(empty.back(), '}');
}

TEST(NeuralPanelJsonTest, PermissiveReading) {
  const std::string text = fitted_forecaster().to_json();
  const NeuralPanelRecord record = read_neural_panel_forecaster_json(text);
  // Keys in another order, compact text and extra keys read to the same record.
  json::Value value = json::parse(text);
  value.as_object().emplace("version", json::Value(json::Array{json::Value(1), json::Value(json::Object{})}));
  EXPECT_EQ(read_neural_panel_forecaster_json(json::to_string(value)), record);
  // The eleven required keys alone read as an unfitted forecaster.
  json::Object required;
  for (const char* key : {"config", "last_rows", "series_ids", "global_level", "global_slope", "local_levels",
                          "local_slopes", "ar_weights", "covariate_weights", "future_regressor_weights",
                          "feature_schema"}) {
    required.emplace(key, *value.find(key));
  }
  const NeuralPanelRecord minimal = read_neural_panel_forecaster_json(json::to_string(json::Value(required)));
  EXPECT_FALSE(minimal.fitted());
  EXPECT_TRUE(minimal.fitted_rows.empty() && minimal.future_feature_specs.empty() && !minimal.ar_net);
  // The array form of the 31 values.
  json::Array ordered;
  for (const char* key :
       {"config", "scaler", "frequency", "last_rows", "fitted_rows", "series_ids", "global_level", "global_slope",
        "local_levels", "local_slopes", "series_lengths", "trend_changepoints", "global_trend_coefficients",
        "local_trend_coefficients", "target_tails", "lagged_covariate_tails", "ar_weights", "covariate_weights",
        "feature_weights", "local_feature_weights", "ar_net", "covar_net", "quantile_output_order",
        "quantile_residual_diffs", "future_regressor_weights", "feature_schema", "future_feature_specs",
        "feature_weight_values", "local_feature_weight_values", "static_future_covariates", "train_cutoff"}) {
    ordered.push_back(*value.find(key));
  }
  EXPECT_EQ(read_neural_panel_forecaster_json(json::to_string(json::Value(ordered))), record);
  // The configuration as read: defaults for the three optional keys, no validation.
  json::Value config = *value.find("config");
  config.as_object().erase("event_global_local");
  config.as_object().erase("regressor_global_local");
  config.as_object().erase("backend");
  config.as_object().insert_or_assign("changepoints_range", json::Value(5.0));
  config.as_object().insert_or_assign("seasonality_mode", json::Value(json::Object{{"Additive", json::Value()}}));
  const NeuralPanelConfig read = json::from_text<NeuralPanelConfig>(json::to_string(config));
  EXPECT_EQ(read.event_global_local, NeuralPanelSharing::Global);
  EXPECT_EQ(read.changepoints_range, 5.0);
  EXPECT_EQ(read.backend, neural_panel_backend(std::nullopt));
}

TEST(NeuralPanelJsonTest, CorruptedDocumentsAreRefused) {
  const json::Value value = json::parse(fitted_forecaster().to_json());
  const auto with = [&](const char* key, json::Value replacement) {
    json::Value copy = value;
    copy.as_object().insert_or_assign(key, std::move(replacement));
    return json::to_string(copy);
  };
  const auto without = [&](const char* key) {
    json::Value copy = value;
    copy.as_object().erase(key);
    return json::to_string(copy);
  };
  const auto array_of = [&](std::size_t n) {
    json::Array items;
    for (const char* key : {"config", "scaler", "frequency", "last_rows", "fitted_rows", "series_ids", "global_level",
                            "global_slope", "local_levels", "local_slopes", "series_lengths", "trend_changepoints",
                            "global_trend_coefficients", "local_trend_coefficients", "target_tails",
                            "lagged_covariate_tails", "ar_weights", "covariate_weights", "feature_weights",
                            "local_feature_weights", "ar_net", "covar_net", "quantile_output_order",
                            "quantile_residual_diffs", "future_regressor_weights", "feature_schema",
                            "future_feature_specs", "feature_weight_values", "local_feature_weight_values",
                            "static_future_covariates", "train_cutoff"}) {
      if (items.size() < n) items.push_back(*value.find(key));
    }
    while (items.size() < n) items.emplace_back(1);
    return json::to_string(json::Value(items));
  };
  json::Value config = *value.find("config");
  config.as_object().insert_or_assign("trend", json::Value("piecewise_linear"));
  json::Value short_config = *value.find("config");
  short_config.as_object().erase("seed");
  json::Value broken_net = *value.find("ar_net");
  broken_net.as_object().insert_or_assign("output_width", json::Value(5));
  json::Value no_levels = *value.find("config");
  no_levels.as_object().insert_or_assign("quantiles", json::Value(json::Array{}));
  // Every typed position has a fixed shape, so deep nesting there fails on its type; unknown keys
  // are skipped without using the nesting budget, however deep.
  std::string deep = "{\"config\": ";
  for (int i = 0; i < 130; ++i) deep += "[";
  std::string skipped = json::to_string(value);
  skipped.pop_back();
  skipped += ", \"notes\": ";
  for (int i = 0; i < 200; ++i) skipped += "[";
  for (int i = 0; i < 200; ++i) skipped += "]";
  skipped += "}";
  EXPECT_NO_THROW(NeuralPanelForecaster::from_json(skipped));

  struct Case {
    std::string text;
    std::string message;  // the reader's, before its position
  };
  const std::vector<Case> cases = {
      {"{}", "missing field `config`"},
      {"{\"config\": " + json::to_string(*value.find("config")) + "}", "missing field `last_rows`"},
      {"{\"config\": " + json::to_string(*value.find("config")) + ", \"config\": [", "duplicate field `config`"},
      {without("feature_schema"), "missing field `feature_schema`"},
      {with("global_level", json::Value()), "invalid type: null, expected f64"},
      {with("frequency", json::Value("Daily")), "unknown variant `Daily`, expected one of `hourly`, `daily`, `weekly`"},
      {with("series_lengths", json::Value(json::Object{{"a", json::Value(3.5)}})),
       "invalid type: floating point `3.5`, expected u64"},
      {with("series_lengths", json::Value(json::Object{{"a", json::Value(-1)}})), "invalid value: integer `-1`, expected u64"},
      {with("config", config), "unknown variant `piecewise_linear`, expected `Off` or `PiecewiseLinear`"},
      {with("config", short_config), "missing field `seed`"},
      {with("ar_net", broken_net), "ar_net layers do not chain from input_width to output_width"},
      {with("config", no_levels), "config.quantiles must hold at least one level"},
      {array_of(30), "invalid length 30, expected struct NeuralPanelForecaster with 31 elements"},
      {array_of(20), "invalid length 24, expected struct NeuralPanelForecaster with 31 elements"},
      {array_of(32), "trailing characters"},
      {json::to_string(value) + " {}", "trailing characters"},
      {deep, "invalid type: sequence, expected u64"},
      {"\"forecaster\"", "invalid type: string \"forecaster\", expected struct NeuralPanelForecaster"},
  };
  for (const Case& c : cases) {
    const std::string error = panel_read_error(c.text);
    EXPECT_EQ(error.rfind("serialization error: " + c.message + " at line ", 0), 0u) << error << "\n" << c.text.substr(0, 80);
  }
}

TEST(NeuralPanelJsonTest, NonFiniteValuesAreRefusedAndBackendsResolvedAgain) {
  NeuralPanelRecord record = fitted_forecaster().record();
  record.local_slopes.insert_or_assign("b", std::nan(""));
  try {
    neural_panel_forecaster_to_json(record);
    FAIL() << "a NaN was written";
  } catch (const core::ModelError& error) {
    EXPECT_EQ(std::string(error.what()), "serialization error: cannot write local_slopes.b: it holds a non-finite number");
  }
  // A missing covariate of a stored row is left out, as it reads back.
  record = fitted_forecaster().record();
  record.last_rows.at("a").covariates.insert_or_assign("price", std::nan(""));
  const std::string text = neural_panel_forecaster_to_json(record);
  EXPECT_FALSE(read_neural_panel_forecaster_json(text).last_rows.at("a").covariates.contains("price"));

  // A stored backend this machine lacks runs on the CPU; what was asked for is kept.
  json::Value value = json::parse(fitted_forecaster().to_json());
  value.as_object().at("config").as_object().insert_or_assign(
      "backend", json::Value(json::Object{{"requested", json::Value("metal")},
                                          {"selected", json::Value("metal")},
                                          {"available", json::Value(json::Array{json::Value("cpu"), json::Value("metal")})}}));
  const NeuralPanelForecaster loaded = NeuralPanelForecaster::from_json(json::to_string(value));
  EXPECT_EQ(loaded.config().backend.selected, "cpu");
  EXPECT_EQ(loaded.config().backend.requested, "metal");
  EXPECT_NO_THROW(loaded.quantiles_json(2));
}

}  // namespace
}  // namespace vantrel::neural
