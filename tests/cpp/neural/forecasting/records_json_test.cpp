#include "vantrel/neural/forecasting/records_json.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/json/error.hpp"

namespace vantrel::neural {
namespace {

using forecasting::ForecastRow;

template <class T, class C = json::Codec<T>>
std::string read_error(const std::string& text) {
  try {
    json::from_text<T, C>(text);
  } catch (const json::JsonError& error) {
    return error.message();
  }
  return "<no error>";
}

ForecastRow row_with_covariates() {
  return ForecastRow{"a:b", forecasting::parse_forecast_timestamp("2024-03-01 06:30:00"), 12.5,
                     forecasting::Covariates{{"promo", 1.0}, {"price", -0.25}}};
}

TEST(RecordsJsonTest, WrittenRecordsReadBackToTheSameText) {
  const std::vector<std::uint64_t> widths = {3, 4, 2};
  MlpState state{3, 2, {4}, build_mlp_layers(widths, 9)};
  state.layers[1].biases = {0.1, -1e-7};
  const StandardScaler scaler{-3.25, 1e-12};
  ForecastRow row = row_with_covariates();
  row.timestamp.nanos = 250000000;

  const std::string state_text = json::to_string_pretty(state);
  EXPECT_EQ(json::to_string_pretty(json::from_text<MlpState>(state_text)), state_text);
  EXPECT_EQ(json::from_text<MlpState>(state_text), state);
  EXPECT_EQ(json::to_string(json::from_text<StandardScaler>(json::to_string(scaler))), json::to_string(scaler));
  EXPECT_EQ(json::to_string(scaler), R"({"mean":-3.25,"scale":1e-12})");
  const std::string row_text = json::to_string<ForecastRow, NeuralForecastRowCodec>(row);
  EXPECT_EQ(row_text,
            R"({"series_id":"a:b","timestamp":"2024-03-01T06:30:00.250","target":12.5,)"
            R"("covariates":{"price":-0.25,"promo":1.0}})");
  EXPECT_EQ((json::from_text<ForecastRow, NeuralForecastRowCodec>(row_text)), row);
  EXPECT_EQ(json::to_string(DenseLayer{{{1.0, 2.0}}, {0.0}}), R"({"weights":[[1.0,2.0]],"biases":[0.0]})");
}

TEST(RecordsJsonTest, ObjectsInAnyOrderArraysInFieldOrder) {
  const StandardScaler expected{1.0, 2.0};
  EXPECT_EQ(json::from_text<StandardScaler>(R"({"scale": 2.0, "mean": 1.0})"), expected);
  EXPECT_EQ(json::from_text<StandardScaler>(" [1, 2]"), expected);
  EXPECT_EQ(json::from_text<StandardScaler>(R"({"mean": 1, "extra": [{"x": null}], "scale": 2})"), expected);
  EXPECT_EQ(json::from_text<MlpState>(R"([2, 1, [], [{"biases": [0.5], "weights": [[1, 2]]}]])"),
            (MlpState{2, 1, {}, {DenseLayer{{{1.0, 2.0}}, {0.5}}}}));
  // A row may leave its covariates out, in both forms.
  const ForecastRow bare{"s", forecasting::parse_forecast_timestamp("2024-01-02"), 3.0, {}};
  EXPECT_EQ((json::from_text<ForecastRow, NeuralForecastRowCodec>(
                R"({"target": 3, "series_id": "s", "timestamp": "2024-01-02T00:00:00"})")),
            bare);
  EXPECT_EQ((json::from_text<ForecastRow, NeuralForecastRowCodec>(R"(["s", "2024-01-02T00:00:00", 3.0])")), bare);
  EXPECT_FALSE(json::from_text<std::optional<StandardScaler>>(" null").has_value());
  EXPECT_EQ(json::from_text<std::optional<MlpState>>(R"({"input_width":0,"output_width":0,"hidden_layers":[],)"
                                                     R"("layers":[]})"),
            MlpState{});
}

TEST(RecordsJsonTest, CorruptedRecordsAreRefused) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> scalers = {
      {R"({"mean": 1.0})", "missing field `scale`"},
      {R"({"mean": 1.0, "mean": 2.0, "scale": 1.0})", "duplicate field `mean`"},
      {"[1.0]", "invalid length 1, expected struct StandardScaler with 2 elements"},
      {"[1.0, 2.0, 3.0]", "trailing characters"},
      {R"({"mean": null, "scale": 1.0})", "invalid type: null, expected f64"},
      {R"("scaler")", "invalid type: string \"scaler\", expected struct StandardScaler"},
  };
  for (const Case& c : scalers) EXPECT_EQ(read_error<StandardScaler>(c.text), c.message) << c.text;

  const std::vector<Case> states = {
      {R"({"input_width": -1, "output_width": 1, "hidden_layers": [], "layers": []})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"input_width": 2.5, "output_width": 1, "hidden_layers": [], "layers": []})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"input_width": 1, "output_width": 1, "hidden_layers": [3.0], "layers": []})",
       "invalid type: floating point `3.0`, expected u64"},
      {R"({"input_width": 1, "output_width": 1, "layers": []})", "missing field `hidden_layers`"},
      {"[1, 1, []]", "invalid length 3, expected struct MlpState with 4 elements"},
      {R"({"input_width": 1, "output_width": 1, "hidden_layers": [], "layers": [{"weights": [[1.0, null]],)"
       R"( "biases": [0.0]}]})",
       "invalid type: null, expected f64"},
      {R"({"input_width": 1, "output_width": 1, "hidden_layers": [], "layers": [[[[1.0]]]]})",
       "invalid length 1, expected struct DenseLayer with 2 elements"},
  };
  for (const Case& c : states) EXPECT_EQ(read_error<MlpState>(c.text), c.message) << c.text;

  const std::vector<Case> rows = {
      {R"(["s", "2024-01-02T00:00:00"])", "invalid length 2, expected struct ForecastRow with 4 elements"},
      {R"(["s", "2024-01-02T00:00:00", 1.0, {}, 5])", "trailing characters"},
      {R"({"series_id": "s", "timestamp": "2024-01-02T00:00:00", "target": null})",
       "invalid type: null, expected f64"},
      {R"({"series_id": "s", "timestamp": "2024-01-02T00:00:00", "target": 1, "covariates": {"x": null}})",
       "invalid type: null, expected f64"},
      {R"({"series_id": "s", "target": 1})", "missing field `timestamp`"},
  };
  for (const Case& c : rows) EXPECT_EQ((read_error<ForecastRow, NeuralForecastRowCodec>(c.text)), c.message) << c.text;
}

TEST(RecordsJsonTest, ValueFormsSortTheirKeys) {
  const MlpState state{1, 1, {}, {DenseLayer{{{0.5}}, {0.0}}}};
  EXPECT_EQ(json::to_string(mlp_state_to_value(state)),
            R"({"hidden_layers":[],"input_width":1,"layers":[{"biases":[0.0],"weights":[[0.5]]}],"output_width":1})");
  EXPECT_EQ(json::to_string(dense_layer_to_value(state.layers[0])), R"({"biases":[0.0],"weights":[[0.5]]})");
}

TEST(RecordsJsonTest, NonFiniteNumbersAreNamed) {
  MlpState state{1, 1, {}, {DenseLayer{{{0.5}}, {0.0}}}};
  EXPECT_EQ(first_non_finite(state, "ar_net"), "");
  state.layers[0].biases[0] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(first_non_finite(state, "ar_net"), "ar_net.layers[0].biases[0]");
  EXPECT_EQ(first_non_finite(StandardScaler{std::nan(""), 1.0}, "scaler"), "scaler.mean");
}

}  // namespace
}  // namespace vantrel::neural
