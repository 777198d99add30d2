#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/local/fitted.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::row;
using testing::ts;

FittedPiecewiseLinearSeasonalSeries series_of(std::size_t rows, std::string_view start, std::string_view last) {
  FittedPiecewiseLinearSeasonalSeries s;
  s.start_timestamp = ts(start);
  s.last_timestamp = ts(last);
  s.last_elapsed_days = piecewise_elapsed_days(s.start_timestamp, s.last_timestamp);
  s.changepoints = {1.0};
  s.coefficients = {1.0, 0.5, -0.25, 0.75};
  s.coefficient_covariance = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  s.feature_count = 4;  // intercept, slope, one changepoint, regressor x
  s.residuals = std::vector<double>(rows, 0.125);
  s.transformed_residual_scale = 0.125;
  s.trend_delta_scale = 0.25;
  s.regressor_stats = {{"x", {1.5, 2.0, true}}};
  return s;
}

// A fitted forecaster: series b has a missing last target, kept in the history frame only.
PiecewiseLinearSeasonalForecasterRecord fitted_forecaster() {
  PiecewiseLinearSeasonalConfig config;
  config.extra_regressors = {"x"};
  config.weekly_fourier_order = 0;
  ForecastFrameMetadata m;
  m.allow_missing_targets = true;
  const std::vector<ForecastRow> all = {row("a", "2024-01-01", 1, {{"x", 1}}), row("a", "2024-01-02", 2, {{"x", 2}}),
                                        row("b", "2024-01-01T00:00:00.5Z", 3, {{"x", 1}}),
                                        row("b", "2024-01-02T00:00:00.5Z", std::nan(""), {{"x", 1}})};
  FittedPiecewiseLinearSeasonalState state;
  state.history_frame = forecast_frame_new(all, ForecastFrequency::Daily, m);
  state.frame = forecast_frame_new({all[0], all[1], all[2]}, ForecastFrequency::Daily, m);
  state.series = {{"a", series_of(2, "2024-01-01", "2024-01-02")},
                  {"b", series_of(1, "2024-01-01T00:00:00.5Z", "2024-01-01T00:00:00.5Z")}};
  state.anchor_timestamp_by_series = {{"a", ts("2024-01-02")}, {"b", ts("2024-01-02T00:00:00.5Z")}};
  return PiecewiseLinearSeasonalForecasterRecord{config, state};
}

std::string artifact_replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string load_error(const std::string& text) {
  return invalid_input_message([&] { piecewise_linear_seasonal_from_json(text); });
}

TEST(PiecewiseArtifactTest, UnfittedForecaster) {
  const PiecewiseLinearSeasonalForecasterRecord forecaster = new_piecewise_linear_seasonal_forecaster({});
  const std::string text = piecewise_linear_seasonal_to_json(forecaster);
  EXPECT_EQ(text.rfind(R"({"kind":"vantrel_piecewise_linear_seasonal","schema_version":1,"model":{"config":{"growth")", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 16), R"(,"fitted":null}})");
  EXPECT_EQ(text.find(' '), std::string::npos);
  const PiecewiseLinearSeasonalForecasterRecord back = piecewise_linear_seasonal_from_json(text);
  EXPECT_EQ(back, forecaster);
  EXPECT_EQ(invalid_input_message([&] { fitted_piecewise_series_ids(back); }), "forecaster must be fitted before predict");
  EXPECT_FALSE(piecewise_linear_seasonal_from_json(artifact_replaced(text, R"(,"fitted":null)", "")).fitted.has_value());
  PiecewiseLinearSeasonalConfig bad;
  bad.huber_delta = 0.0;
  EXPECT_EQ(invalid_input_message([&] { new_piecewise_linear_seasonal_forecaster(bad); }),
            "huber_delta must be a finite positive value");
}

TEST(PiecewiseArtifactTest, FittedRoundTripWithMissingTargetsAndFractions) {
  const PiecewiseLinearSeasonalForecasterRecord forecaster = fitted_forecaster();
  const std::string text = piecewise_linear_seasonal_to_json(forecaster);
  EXPECT_NE(text.find(R"("anchor_timestamp_by_series":{"a":"2024-01-02T00:00:00","b":"2024-01-02T00:00:00.500"})"),
            std::string::npos);
  const PiecewiseLinearSeasonalForecasterRecord back = piecewise_linear_seasonal_from_json(text);
  EXPECT_EQ(back.config, forecaster.config);
  EXPECT_EQ(back.fitted->series, forecaster.fitted->series);
  EXPECT_EQ(back.fitted->frame, forecaster.fitted->frame);
  EXPECT_EQ(back.fitted->anchor_timestamp_by_series, forecaster.fitted->anchor_timestamp_by_series);
  ASSERT_TRUE(back.fitted->history_frame.has_value());
  EXPECT_TRUE(std::isnan(back.fitted->history_frame->rows()[3].target));
  EXPECT_EQ(fitted_piecewise_series_ids(back), (std::vector<std::string>{"a", "b"}));

  // A state without its optional parts reads with none.
  const std::string anchors = R"(,"anchor_timestamp_by_series":{"a":"2024-01-02T00:00:00","b":"2024-01-02T00:00:00.500"})";
  const std::string bare = artifact_replaced(text, anchors, "");
  const std::size_t history = bare.find(R"(,"history_frame":)");
  const std::string without_history = bare.substr(0, history) + "}}}";
  const PiecewiseLinearSeasonalForecasterRecord minimal = piecewise_linear_seasonal_from_json(without_history);
  EXPECT_FALSE(minimal.fitted->history_frame.has_value());
  EXPECT_TRUE(minimal.fitted->anchor_timestamp_by_series.empty());
}

TEST(PiecewiseArtifactTest, ArtifactRefusals) {
  const std::string text = piecewise_linear_seasonal_to_json(new_piecewise_linear_seasonal_forecaster({}));
  const std::size_t config_at = text.find(R"("config":)") + 9;
  const std::string config = text.substr(config_at, text.rfind(R"(,"fitted")") - config_at);
  const std::string kind = R"("kind":"vantrel_piecewise_linear_seasonal")";
  struct Case {
    std::string text;
    std::string message_start;
  };
  const Case cases[] = {
      {artifact_replaced(text, kind, R"("kind":"Vantrel_piecewise_linear_seasonal")"),
       "unsupported piecewise linear seasonal artifact kind \"Vantrel_piecewise_linear_seasonal\""},
      {artifact_replaced(artifact_replaced(text, kind, R"("kind":"other")"), R"("schema_version":1)", R"("schema_version":2)"),
       "unsupported piecewise linear seasonal artifact kind \"other\""},
      {artifact_replaced(text, R"("schema_version":1)", R"("schema_version":2)"),
       "unsupported piecewise linear seasonal artifact schema_version 2"},
      {artifact_replaced(text, R"("schema_version":1)", R"("schema_version":-1)"), "failed to parse piecewise linear seasonal artifact: "},
      {artifact_replaced(text, R"("schema_version":1)", R"("schema_version":4294967296)"),
       "failed to parse piecewise linear seasonal artifact: "},
      {artifact_replaced(text, R"("huber_delta":1.345)", R"("huber_delta":-1.0)"), "huber_delta must be a finite positive value"},
      {artifact_replaced(text, R"("model":{)", R"("model":{"config":)" + config + ","),
       "failed to parse piecewise linear seasonal artifact: duplicate field `config`"},
      {text + " x", "failed to parse piecewise linear seasonal artifact: trailing characters"},
      {artifact_replaced(text, R"(,"fitted":null)", ""), "<no error>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load_error(c.text).substr(0, c.message_start.size()), c.message_start) << c.text.substr(0, 80);
  }
  // The array forms of the forecaster record.
  const std::string head = R"({"kind":"vantrel_piecewise_linear_seasonal","schema_version":1,"model":)";
  EXPECT_FALSE(piecewise_linear_seasonal_from_json(head + "[" + config + ",null]}").fitted.has_value());
  EXPECT_EQ(load_error(head + "[" + config + "]}").substr(0, 135),
            "failed to parse piecewise linear seasonal artifact: invalid length 1, expected struct "
            "PiecewiseLinearSeasonalForecaster with 2 elements");
}

TEST(PiecewiseArtifactTest, FittedStateIsCheckedAgainstItsParts) {
  using F = FittedPiecewiseLinearSeasonalState;
  const std::pair<std::function<void(F&)>, const char*> cases[] = {
      {[](F& s) { s.series.erase("b"); }, "invalid piecewise linear seasonal artifact: training series b has no fitted series"},
      {[](F& s) { s.series["c"] = s.series["a"]; },
       "invalid piecewise linear seasonal artifact: fitted series c is not in the training frame"},
      {[](F& s) { s.series["a"].coefficients.pop_back(); },
       "invalid piecewise linear seasonal artifact: fitted series a has 3 coefficients for feature_count 4"},
      {[](F& s) { s.series["a"].coefficient_covariance[1].pop_back(); },
       "invalid piecewise linear seasonal artifact: fitted series a has a coefficient_covariance that is not 4 by 4"},
      // The design of the configuration decides the column count, whatever the stored lists say.
      {[](F& s) { s.series["a"].changepoints = {1.0, 2.0}; },
       "invalid piecewise linear seasonal artifact: fitted series a has feature_count 4 where its configuration has 5 "
       "design columns"},
      {[](F& s) { s.series["b"].residuals.push_back(0.0); },
       "invalid piecewise linear seasonal artifact: fitted series b has 2 residuals for 1 training rows"},
      {[](F& s) { s.series["a"].regressor_stats["y"] = {}; },
       "invalid piecewise linear seasonal artifact: fitted series a has statistics of unknown regressor y"},
      {[](F& s) { s.anchor_timestamp_by_series["z"] = ts("2024-01-01"); },
       "invalid piecewise linear seasonal artifact: anchor series z is not in the history frame"},
      {[](F& s) { s.series["a"].coefficient_covariance.clear(); }, "<no error>"},
  };
  for (const auto& [change, message] : cases) {
    PiecewiseLinearSeasonalForecasterRecord forecaster = fitted_forecaster();
    change(*forecaster.fitted);
    EXPECT_EQ(load_error(piecewise_linear_seasonal_to_json(forecaster)), message);
  }
  PiecewiseLinearSeasonalForecasterRecord other_layout = fitted_forecaster();
  other_layout.config.weekly_fourier_order = 3;
  EXPECT_EQ(load_error(piecewise_linear_seasonal_to_json(other_layout)),
            "invalid piecewise linear seasonal artifact: fitted series a has feature_count 4 where its configuration "
            "has 10 design columns");
  // A null where a number belongs (what a non-finite number was once written as) is refused.
  const std::string text = piecewise_linear_seasonal_to_json(fitted_forecaster());
  EXPECT_EQ(load_error(artifact_replaced(text, "\"residuals\":[0.125", "\"residuals\":[null")).substr(0, 84),
            "failed to parse piecewise linear seasonal artifact: invalid type: null, expected f64");
}

TEST(PiecewiseArtifactTest, WritingRefusesNumbersTheReaderWouldNotReadBack) {
  const auto write_error = [](const PiecewiseLinearSeasonalForecasterRecord& forecaster) {
    return invalid_input_message([&] { piecewise_linear_seasonal_to_json(forecaster); });
  };
  // An infinite cap under linear growth passes the validator but would be read back as no cap.
  PiecewiseLinearSeasonalConfig capped;
  capped.cap = std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_error(new_piecewise_linear_seasonal_forecaster(capped)),
            "failed to serialize piecewise linear seasonal artifact: cap must be finite");
  using F = FittedPiecewiseLinearSeasonalState;
  const std::vector<std::pair<std::function<void(F&)>, std::string>> cases = {
      {[](F& s) { s.series["a"].residuals[0] = std::nan(""); }, "fitted series a residuals must be finite"},
      {[](F& s) { s.series["b"].coefficients[2] = -HUGE_VAL; }, "fitted series b coefficients must be finite"},
      {[](F& s) { s.series["a"].coefficient_covariance[1][2] = std::nan(""); },
       "fitted series a coefficient_covariance must be finite"},
      {[](F& s) { s.series["a"].changepoints[0] = HUGE_VAL; }, "fitted series a changepoints must be finite"},
      {[](F& s) { s.series["a"].transformed_residual_scale = std::nan(""); },
       "fitted series a transformed_residual_scale must be finite"},
      {[](F& s) { s.series["b"].trend_delta_scale = HUGE_VAL; }, "fitted series b trend_delta_scale must be finite"},
      {[](F& s) { s.series["a"].last_elapsed_days = std::nan(""); }, "fitted series a last_elapsed_days must be finite"},
      {[](F& s) { s.series["a"].regressor_stats["x"].scale = HUGE_VAL; },
       "fitted series a regressor_stats x scale must be finite"},
  };
  for (const auto& [change, field] : cases) {
    PiecewiseLinearSeasonalForecasterRecord forecaster = fitted_forecaster();
    change(*forecaster.fitted);
    EXPECT_EQ(write_error(forecaster), "failed to serialize piecewise linear seasonal artifact: " + field);
  }
  // What the writer accepts, the reader reads back unchanged (compared as text: the history frame
  // holds a missing target, which no NaN compares equal to).
  const std::string text = piecewise_linear_seasonal_to_json(fitted_forecaster());
  EXPECT_EQ(piecewise_linear_seasonal_to_json(piecewise_linear_seasonal_from_json(text)), text);
}

TEST(PiecewiseArtifactTest, ElapsedDaysDropFractionsTowardZero) {
  EXPECT_EQ(piecewise_elapsed_days(ts("2024-01-01"), ts("2024-01-11")), 10.0);
  EXPECT_EQ(piecewise_elapsed_days(ts("2024-01-01T00:00:00.5Z"), ts("2024-01-02")), 86399.0 / 86400.0);
  EXPECT_EQ(piecewise_elapsed_days(ts("2024-01-02"), ts("2024-01-01T00:00:00.5Z")), -86399.0 / 86400.0);
}

}  // namespace
}  // namespace vantrel::forecasting
