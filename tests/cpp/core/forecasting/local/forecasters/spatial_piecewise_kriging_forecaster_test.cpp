#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/forecasters/forecaster_test_support.hpp"
#include "vantrel/forecasting/local/forecasters/spatial_piecewise_kriging_forecaster.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::day;
using testing::ts;

using testing::kNaN;
using Mode = SpatialPiecewiseKrigingMode;

// Nine stations on a 3 x 3 grid of unit spacing.
std::vector<KrigingCoordinate> grid() {
  std::vector<KrigingCoordinate> out;
  for (int i = 0; i < 9; ++i) out.push_back({"g" + std::to_string(i), static_cast<double>(i % 3), static_cast<double>(i / 3)});
  return out;
}

// Sixty days per station: a trend, a weekly wave and, over the last days, a bump that grows from
// west to east (the spatial signal left in the residuals). Every row carries "temp" except those
// `without_temp` says.
ForecastFrame grid_frame(const std::function<bool(int, int)>& without_temp = [](int, int) { return false; }) {
  std::vector<ForecastRow> rows;
  for (int s = 0; s < 9; ++s) {
    const double x = static_cast<double>(s % 3);
    for (int t = 0; t < 60; ++t) {
      const double value = 20.0 + 0.1 * t + 2.0 * std::sin(6.283185307179586 * t / 7.0) + (t >= 57 ? 1.5 * x : 0.0) +
                           0.05 * std::sin(1.7 * t + s);
      Covariates covariates;
      if (!without_temp(s, t)) covariates.insert_or_assign("temp", 10.0 + x + 0.1 * t);
      rows.push_back(ForecastRow{"g" + std::to_string(s), day(t), value, covariates});
    }
  }
  return forecast_frame_new(std::move(rows), ForecastFrequency::Daily, {});
}

SpatialPiecewiseKrigingSettings settings(Mode mode) {
  SpatialPiecewiseKrigingSettings s;
  s.base_config.changepoints = 5;
  s.base_config.interval_levels = {0.9};
  s.kriging_config = kriging_config_new(2.0, 1e-6);
  s.coordinates = grid();
  s.mode = mode;
  if (mode != Mode::ResidualKriging) s.spatial_regressors = {"temp"};
  return s;
}

TEST(SpatialPiecewiseKrigingTest, ModesAndConstruction) {
  struct Mode_ {
    const char* text;
    Mode mode;
  };
  for (const auto& [text, mode] : {Mode_{" Kriged-Regressors\t", Mode::KrigedRegressors}, Mode_{"regressors", Mode::KrigedRegressors},
                                   Mode_{"RESIDUAL", Mode::ResidualKriging}, Mode_{"residual_kriging", Mode::ResidualKriging},
                                   Mode_{"hybrid", Mode::Hybrid}}) {
    EXPECT_EQ(parse_spatial_piecewise_kriging_mode(text), mode) << text;
  }
  EXPECT_EQ(invalid_input_message([] { parse_spatial_piecewise_kriging_mode(" Both "); }),
            "unsupported spatial piecewise kriging mode both; expected kriged_regressors, residual_kriging, or hybrid");
  EXPECT_EQ(spatial_piecewise_default_base_config().uncertainty_seed, 14172834030107287843ULL);

  using S = SpatialPiecewiseKrigingSettings;
  struct Case {
    const char* label;
    std::function<void(S&)> change;
    std::string message;
    std::string backend = "cpu";
  };
  const Case cases[] = {
      {"kriging configuration first",
       [](S& s) {
         s.kriging_config.range = 0.0;
         s.coordinates.clear();
       },
       "range must be positive and finite"},
      {"no coordinates", [](S& s) { s.coordinates.clear(); }, "spatial piecewise kriging coordinates must not be empty"},
      {"empty id before finiteness", [](S& s) { s.coordinates = {{"b", kNaN, 0}, {"", 0, 0}}; },
       "spatial piecewise kriging series ids must not be empty"},
      {"coordinate", [](S& s) { s.coordinates.push_back({"g4", 0.0, kNaN}); },
       "spatial piecewise kriging coordinate for series g4 must be finite"},
      {"shrinkage above 1", [](S& s) { s.residual_shrinkage = 1.5; }, "residual_shrinkage must be finite and in [0, 1]"},
      {"shrinkage NaN", [](S& s) { s.residual_shrinkage = kNaN; }, "residual_shrinkage must be finite and in [0, 1]"},
      {"shrinkage below 0", [](S& s) { s.residual_shrinkage = -0.1; }, "residual_shrinkage must be finite and in [0, 1]"},
      {"shrinkage -0", [](S& s) { s.residual_shrinkage = -0.0; }, "<no error>"},
      {"shrinkage 0", [](S& s) { s.residual_shrinkage = 0.0; }, "<no error>"},
      {"hybrid without regressors",
       [](S& s) {
         s.mode = Mode::Hybrid;
         s.spatial_regressors.clear();
       },
       "kriged_regressors and hybrid modes require at least one spatial_regressor"},
      {"duplicates before empty names", [](S& s) { s.spatial_regressors = {"t", "t", ""}; },
       "spatial_regressors must not contain duplicates"},
      {"empty name", [](S& s) { s.spatial_regressors = {"t", ""}; }, "spatial_regressors must not contain empty names"},
      {"future values leak", [](S& s) {
         s.spatial_regressors = {"temp"};
         s.base_config.future_regressors = {{"temp", {1.0}}};
       },
       "future spatial regressor temp would leak future observations"},
      {"future values of a series leak", [](S& s) {
         s.spatial_regressors = {"temp"};
         s.base_config.future_regressors_by_series = {{"g1", {{"temp", {1.0}}}}};
       },
       "future spatial regressor temp would leak future observations"},
      {"base configuration", [](S& s) { s.base_config.huber_delta = 0.0; }, "huber_delta must be a finite positive value"},
      {"backend last", [](S&) {}, "unknown compute backend \"nope\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu",
       "nope"},
  };
  for (const Case& c : cases) {
    S s = settings(Mode::ResidualKriging);
    c.change(s);
    EXPECT_EQ(invalid_input_message([&] { SpatialPiecewiseKrigingForecaster(s, c.backend); }), c.message) << c.label;
  }
}

TEST(SpatialPiecewiseKrigingTest, ResidualKrigingOnAGrid) {
  SpatialPiecewiseKrigingSettings s = settings(Mode::ResidualKriging);
  s.residual_shrinkage = 0.5;
  SpatialPiecewiseKrigingForecaster forecaster(s, "cpu");
  EXPECT_EQ(invalid_input_message([&] { forecaster.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([&] { forecaster.predict(1); }), "forecaster must be fitted before predict");
  EXPECT_EQ(forecaster.metadata_json().find("fit")->as_object().size(), 0u);
  const ForecastFrame frame = grid_frame();
  forecaster.fit(frame);
  const FittedSpatialPiecewiseKrigingState& fitted = *forecaster.fitted();
  ASSERT_EQ(fitted.series.size(), 9u);
  EXPECT_EQ(fitted.training_frame(), frame);

  const ForecastResult result = forecaster.predict(3);
  ASSERT_EQ(result.predictions().size(), 27u);
  ASSERT_EQ(result.details().size(), 27u);
  ASSERT_EQ(result.intervals().size(), 27u);

  // The base model alone, and each series' residual kriged from the other eight.
  PiecewiseLinearSeasonalForecaster base(s.base_config);
  base.fit(frame);
  const ForecastResult base_result = base.predict(3);
  std::vector<KrigingObservation> levels;
  for (const KrigingCoordinate& c : grid()) {
    levels.push_back({c.x, c.y, base.fitted()->series.at(c.series_id).residuals.back()});
  }
  for (std::size_t k = 0; k < 9; ++k) {
    std::vector<KrigingObservation> others = levels;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(k));
    const KrigingPoint target{levels[k].x, levels[k].y};
    const OrdinaryKrigingPrediction kriged =
        ordinary_kriging_predict_many(others, std::span(&target, 1), s.kriging_config, "cpu").front();
    for (std::size_t h = 0; h < 3; ++h) {
      const std::size_t i = k * 3 + h;
      const ForecastPredictionDetail& d = result.details()[i];
      const double weight = h == 0 ? 1.0 : (h == 1 ? 0.5 : 0.25);
      EXPECT_EQ(*d.base_mean, base_result.predictions()[i].mean);
      EXPECT_EQ(result.predictions()[i].mean, base_result.predictions()[i].mean + weight * kriged.mean);
      EXPECT_EQ(*d.kriging_variance, kriged.variance);
      EXPECT_EQ(d.selected_neighbors.size(), 8u);
      EXPECT_EQ(d.model, "spatial_piecewise_kriging");
      ASSERT_TRUE(d.component_decomposition.has_value());
      EXPECT_EQ(d.component_decomposition->find("horizon")->as_unsigned(), h + 1);
      const json::Value& meta = *d.metadata;
      EXPECT_EQ(meta.find("neighbor_count")->as_unsigned(), 8u);
      EXPECT_FALSE(meta.find("neighbor_fallback")->as_bool());
      EXPECT_EQ(meta.find("mode")->as_string(), "residual_kriging");
      EXPECT_EQ(meta.find("cutoff")->as_string(), "2024-02-29T00:00:00");
      // The base half-widths widened by the kriging spread around the corrected mean.
      const ForecastIntervalPrediction& b = base_result.intervals()[i];
      const ForecastIntervalPrediction& w = result.intervals()[i];
      const double spread = weight * std::sqrt(kriged.variance) * standard_normal_quantile(0.95);
      EXPECT_EQ(w.lower, result.predictions()[i].mean - std::hypot(b.lower - base_result.predictions()[i].mean, spread));
      EXPECT_EQ(w.upper, result.predictions()[i].mean + std::hypot(b.upper - base_result.predictions()[i].mean, spread));
    }
  }
  // The east side sits above the west at the cutoff, and so does its correction.
  EXPECT_GT(*result.details()[2 * 3].spatial_correction, *result.details()[0].spatial_correction);

  const json::Value metadata = forecaster.metadata_json();
  const json::Value& fit = *metadata.find("fit");
  EXPECT_EQ(fit.find("cutoffs")->find("g3")->as_string(), "2024-02-29T00:00:00");
  EXPECT_TRUE(fit.find("residual_rmse")->is_number());
  EXPECT_GE(fit.find("runtime_seconds")->as_number(), 0.0);
  EXPECT_EQ(metadata.find("series_count")->as_unsigned(), 9u);
  EXPECT_EQ(metadata.find("variogram")->find("variogram_model")->as_string(), "exponential");
  EXPECT_EQ(metadata.find("piecewise")->find("extra_regressors")->as_array().size(), 0u);
}

TEST(SpatialPiecewiseKrigingTest, KrigedRegressorsAndHybrid) {
  // g4 lacks temp on day 10; at day 20 no station has it.
  const ForecastFrame gap = grid_frame([](int s, int t) { return (s == 4 && t == 10) || t == 20; });
  SpatialPiecewiseKrigingForecaster regressors(settings(Mode::KrigedRegressors), "cpu");
  EXPECT_EQ(invalid_input_message([&] { regressors.fit(gap); }), "spatial regressor temp has no observed cutoff-safe values");
  const ForecastFrame frame = grid_frame([](int s, int t) { return s == 4 && t == 10; });
  regressors.fit(frame);
  const ForecastFrame& training = regressors.fitted()->training_frame();
  EXPECT_EQ(training.metadata().known_future_covariates, std::vector<std::string>{"temp"});
  const auto g4 = training.series_rows("g4");
  ASSERT_TRUE(g4[10].covariates.contains("temp"));
  EXPECT_NEAR(g4[10].covariates.find("temp")->second, 12.0, 0.2);  // kriged from its neighbours
  EXPECT_EQ(regressors.base_config_for_fit().extra_regressors, std::vector<std::string>{"temp"});
  EXPECT_EQ(regressors.metadata_json().find("piecewise")->find("extra_regressors")->as_array()[0].as_string(), "temp");

  const ForecastResult result = regressors.predict(2);
  ASSERT_EQ(result.predictions().size(), 18u);
  for (const ForecastPredictionDetail& d : result.details()) {
    EXPECT_FALSE(d.spatial_correction.has_value());
    EXPECT_FALSE(d.kriging_variance.has_value());
    EXPECT_TRUE(d.selected_neighbors.empty());
    EXPECT_EQ(d.metadata->find("neighbor_count")->as_unsigned(), 0u);
    EXPECT_FALSE(d.metadata->find("neighbor_fallback")->as_bool());
    EXPECT_TRUE(d.metadata->find("correction_magnitude")->is_null());
    EXPECT_EQ(*d.base_mean, result.predictions()[static_cast<std::size_t>(&d - result.details().data())].mean);
  }
  // The forecasts carry each series' kriged value at the cutoff forward.
  PiecewiseLinearSeasonalConfig carried = regressors.fitted()->base.config();
  for (const KrigingCoordinate& c : grid()) {
    const double last = training.series_rows(c.series_id).back().covariates.find("temp")->second;
    carried.future_regressors_by_series[c.series_id]["temp"] = {last, last};
  }
  const ForecastResult base = regressors.fitted()->base.with_config(carried).predict(2);
  for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(result.predictions()[i].mean, base.predictions()[i].mean);

  SpatialPiecewiseKrigingForecaster hybrid(settings(Mode::Hybrid), "cpu");
  hybrid.fit(frame);
  const ForecastResult both = hybrid.predict(2);
  for (std::size_t i = 0; i < 18; ++i) {
    EXPECT_TRUE(both.details()[i].spatial_correction.has_value());
    EXPECT_EQ(*both.details()[i].base_mean, base.predictions()[i].mean);
  }
}

TEST(SpatialPiecewiseKrigingTest, ASpatialRegressorsRoleGivesWayToItsKrigedField) {
  // The caller's frame may name the regressor as historical or static: the kriged frame makes it a
  // known-future covariate only, and the forecasts are those of a frame without roles.
  const ForecastFrame plain = grid_frame();
  SpatialPiecewiseKrigingForecaster reference(settings(Mode::KrigedRegressors), "cpu");
  reference.fit(plain);
  const ForecastResult expected = reference.predict(2);
  for (const int role : {0, 1}) {
    ForecastFrameMetadata metadata;
    metadata.known_future_covariates = {"other"};
    (role == 0 ? metadata.historical_covariates : metadata.static_covariates) = {"temp"};
    const ForecastFrame frame = forecast_frame_new(plain.rows(), ForecastFrequency::Daily, metadata);
    SpatialPiecewiseKrigingForecaster forecaster(settings(Mode::KrigedRegressors), "cpu");
    forecaster.fit(frame);
    const ForecastFrameMetadata& kept = forecaster.fitted()->training_frame().metadata();
    EXPECT_EQ(kept.known_future_covariates, (std::vector<std::string>{"other", "temp"}));
    EXPECT_TRUE(kept.historical_covariates.empty());
    EXPECT_TRUE(kept.static_covariates.empty());
    const ForecastResult result = forecaster.predict(2);
    for (const KrigingCoordinate& c : grid()) {
      EXPECT_EQ(testing::means_of(result, c.series_id), testing::means_of(expected, c.series_id)) << c.series_id;
    }
  }
}

TEST(SpatialPiecewiseKrigingTest, NeighbourFallbackAndFailures) {
  SpatialPiecewiseKrigingSettings s = settings(Mode::ResidualKriging);
  s.kriging_config = kriging_config_with_neighbor_limits(s.kriging_config, std::nullopt, 1, 0.5);
  SpatialPiecewiseKrigingForecaster strict(s, "cpu");
  strict.fit(grid_frame());
  EXPECT_EQ(invalid_input_message([&] { strict.predict(2); }), "kriging found 0 neighbors, but min_neighbors is 1");

  s.allow_neighbor_fallback = true;
  SpatialPiecewiseKrigingForecaster lenient(s, "cpu");
  lenient.fit(grid_frame());
  const ForecastResult result = lenient.predict(2);
  double mean = 0.0;
  for (const auto& [id, level] : lenient.fitted()->residual_by_series) mean += level / 9.0;
  double variance = 0.0;
  for (const auto& [id, level] : lenient.fitted()->residual_by_series) variance += (level - mean) * (level - mean);
  for (std::size_t i = 0; i < result.details().size(); ++i) {
    const ForecastPredictionDetail& d = result.details()[i];
    EXPECT_EQ(*d.spatial_correction, 0.0);
    EXPECT_NEAR(*d.kriging_variance, variance / 9.0, 1e-15);
    EXPECT_TRUE(d.selected_neighbors.empty());
    EXPECT_TRUE(d.metadata->find("neighbor_fallback")->as_bool());
    EXPECT_GT(result.intervals()[i].upper - result.intervals()[i].lower, 0.0);
  }

  // A failure that is not a neighbour shortfall is reported even with the fallback on: two series
  // at one point make the system singular.
  SpatialPiecewiseKrigingSettings singular = settings(Mode::ResidualKriging);
  singular.allow_neighbor_fallback = true;
  singular.kriging_config = kriging_config_new(2.0, 0.0);
  singular.coordinates[1] = {"g1", 0.0, 0.0};
  SpatialPiecewiseKrigingForecaster failing(singular, "cpu");
  failing.fit(grid_frame());
  EXPECT_EQ(invalid_input_message([&] { failing.predict(1); }),
            "kriging system is singular or numerically ill-conditioned; adjust coordinates, variogram scale, or nugget");

  // One fitted series cannot be held out.
  SpatialPiecewiseKrigingForecaster single(settings(Mode::ResidualKriging), "cpu");
  single.fit(testing::series_frame({{"g0", {1, 2, 3, 4, 5, 6, 7, 8}}}));
  EXPECT_EQ(invalid_input_message([&] { single.predict(1); }),
            "residual kriging requires at least two spatial series so each target can be held out");

  SpatialPiecewiseKrigingForecaster forecaster(settings(Mode::ResidualKriging), "cpu");
  struct Case {
    ForecastFrame frame;
    const char* message;
  };
  const Case cases[] = {
      {testing::series_frame({{"g0", {1, kNaN, 3}}, {"g1", {1, 2, 3}}}),
       "spatial_piecewise_kriging requires observed finite targets; drop missing target rows or use a model that "
       "supports allow_missing_targets"},
      {testing::series_frame({{"g0", {1, 2, 3}}, {"g1", {1, 2}}}, testing::irregular()),
       "spatial_piecewise_kriging requires a common panel cutoff timestamp; series g1 ends at 2024-01-02 00:00:00, "
       "expected 2024-01-03 00:00:00"},
      {testing::series_frame({{"g0", {1, 2, 3}}, {"x", {1, 2, 3}}}), "missing spatial piecewise kriging coordinate for series x"},
  };
  for (const Case& c : cases) EXPECT_EQ(invalid_input_message([&] { forecaster.fit(c.frame); }), c.message);
  EXPECT_FALSE(forecaster.fitted().has_value());
}

TEST(SpatialPiecewiseKrigingTest, LogisticMeansStayWithinTheBounds) {
  SpatialPiecewiseKrigingSettings s = settings(Mode::ResidualKriging);
  s.base_config.growth = PiecewiseLinearGrowth::Logistic;
  s.base_config.cap = 30.0;
  s.base_config.floor = 10.0;
  SpatialPiecewiseKrigingForecaster forecaster(s, "cpu");
  std::vector<ForecastRow> rows;
  for (int k = 0; k < 9; ++k) {
    for (int t = 0; t < 40; ++t) {
      // Close to the cap, the east side pushed further towards it at the end.
      const double value = 29.0 - 5.0 * std::exp(-0.1 * t) + (t >= 37 ? 0.3 * (k % 3) : 0.0);
      rows.push_back(ForecastRow{"g" + std::to_string(k), day(t), std::min(value, 29.95), {}});
    }
  }
  forecaster.fit(forecast_frame_new(std::move(rows), ForecastFrequency::Daily, {}));
  const ForecastResult result = forecaster.predict(3);
  for (std::size_t i = 0; i < result.predictions().size(); ++i) {
    const ForecastPrediction& p = result.predictions()[i];
    EXPECT_LE(p.mean, 30.0);
    EXPECT_GE(p.mean, 10.0);
    const ForecastPredictionDetail& d = result.details()[i];
    EXPECT_EQ(d.metadata->find("correction_magnitude")->as_number(), std::abs(p.mean - *d.base_mean));
    EXPECT_LE(result.intervals()[i].upper, 30.0);
  }
}

}  // namespace
}  // namespace vantrel::forecasting
