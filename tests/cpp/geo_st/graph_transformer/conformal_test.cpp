#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/conformal.hpp"
#include "vantrel/geo_st/graph_transformer/prediction.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;

// One step, one node per origin: the residuals are the given scores.
GraphTransformerConformalForecast one_step(const std::vector<double>& scores, double alpha) {
  CalibrationArray actual, median;
  for (const double s : scores) {
    actual.push_back({{s}});
    median.push_back({{0.0}});
  }
  return predict_conformal(actual, median, {{10.0}}, alpha);
}

TEST(ConformalIntervals, RankOfTheRadius) {
  struct Case {
    std::vector<double> scores;
    double alpha, radius, coverage;
  };
  const std::vector<Case> cases = {
      {{9, 1, 8, 2, 7, 3, 6, 4, 5}, 0.1, 9, 1.0},          // N = 9: k = 9
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.1, 10, 1.0},     // N = 10: k = ceil(9.9) = 10
      {{3, 1, 2}, 0.1, 3, 1.0},                            // N = 3: k = 4 clamped to 3
      {{3, 1}, 0.9, 1, 0.5},                               // N = 2, alpha 0.9: k = 1
      {{1, 2, 2, 2, 3}, 0.5, 2, 0.8},                      // k = ceil(6 x 0.5) = 3: ties covered
      {{1, 2, 2, 2, 3}, 0.7, 2, 0.8},                      // k = ceil(6 x 0.3) = 2
  };
  for (const Case& c : cases) {
    const GraphTransformerConformalForecast f = one_step(c.scores, c.alpha);
    EXPECT_EQ(f.radius_by_horizon, std::vector<double>{c.radius});
    EXPECT_EQ(f.calibration_coverage_by_horizon, std::vector<double>{c.coverage});
    EXPECT_EQ(f.calibration_count_by_horizon, std::vector<std::uint64_t>{c.scores.size()});
    EXPECT_EQ(f.lower, (Rows{{10.0 - c.radius}}));
    EXPECT_EQ(f.upper, (Rows{{10.0 + c.radius}}));
    EXPECT_EQ(f.median, (Rows{{10.0}}));
  }
  // An overflowing residual gives infinite bounds, not a failure.
  const CalibrationArray big_actual = {{{1e308}}}, big_median = {{{-1e308}}};
  const GraphTransformerConformalForecast inf = predict_conformal(big_actual, big_median, {{0.0}}, 0.5);
  EXPECT_TRUE(std::isinf(inf.radius_by_horizon[0]));
}

// Against the definition: sort every step's scores, take index k - 1, count the scores not above it.
TEST(ConformalIntervals, RadiiEqualTheSortedDefinition) {
  testing::Noise noise(41);
  for (const double alpha : {0.01, 0.1, 0.5, 0.93}) {
    CalibrationArray actual(300, Rows(2, std::vector<double>(7))), median = actual;
    for (std::size_t o = 0; o < 300; ++o) {
      for (std::size_t h = 0; h < 2; ++h) {
        for (std::size_t i = 0; i < 7; ++i) {
          // Many ties, zeros, wide magnitudes and an overflowing residual.
          const double u = noise.next();
          actual[o][h][i] = h == 0 ? std::round(u * 4.0) : std::ldexp(u, static_cast<int>(o % 40) - 20);
          if (o == 17 && i == 3 && h == 1) {
            actual[o][h][i] = 1.7e308;
            median[o][h][i] = -1.7e308;
          }
        }
      }
    }
    const GraphTransformerConformalForecast f = predict_conformal(actual, median, Rows(2, std::vector<double>(7, 0.0)), alpha);
    for (std::size_t h = 0; h < 2; ++h) {
      std::vector<double> scores;
      for (std::size_t o = 0; o < 300; ++o) {
        for (std::size_t i = 0; i < 7; ++i) scores.push_back(std::fabs(actual[o][h][i] - median[o][h][i]));
      }
      std::sort(scores.begin(), scores.end());
      const double k = std::ceil(static_cast<double>(scores.size() + 1) * (1.0 - alpha));
      const std::size_t rank = std::clamp<std::size_t>(static_cast<std::size_t>(k), 1, scores.size());
      const double radius = scores[rank - 1];
      EXPECT_EQ(f.radius_by_horizon[h], radius) << alpha;
      const auto covered = std::upper_bound(scores.begin(), scores.end(), radius) - scores.begin();
      EXPECT_EQ(f.calibration_coverage_by_horizon[h], double(covered) / double(scores.size())) << alpha;
    }
  }
}

TEST(ConformalIntervals, PooledByStepOverOriginsAndNodes) {
  // Two origins, three steps, four nodes: residual |o + 1| * (step + 1) * (node + 1).
  CalibrationArray actual(2, Rows(3, std::vector<double>(4))), median = actual;
  for (std::size_t o = 0; o < 2; ++o) {
    for (std::size_t h = 0; h < 3; ++h) {
      for (std::size_t i = 0; i < 4; ++i) actual[o][h][i] = double((o + 1) * (h + 1) * (i + 1));
    }
  }
  const Rows forecast(3, std::vector<double>(4, 1.0));
  const GraphTransformerConformalForecast f = predict_conformal(actual, median, forecast, 0.25);
  EXPECT_EQ(f.calibration_count_by_horizon, (std::vector<std::uint64_t>{8, 8, 8}));
  // Scores of step 0: 1 2 3 4 2 4 6 8; k = ceil(9 x 0.75) = 7: radius 6.
  EXPECT_EQ(f.radius_by_horizon, (std::vector<double>{6, 12, 18}));
  EXPECT_EQ(f.calibration_coverage_by_horizon, (std::vector<double>{0.875, 0.875, 0.875}));
}

TEST(ConformalIntervals, RefusalsInOrder) {
  const std::string prefix = "invalid graph temporal frame: ";
  const std::string arrays = prefix + "conformal calibration requires matching non-empty held-out actual and median arrays with alpha in (0, 1)";
  const std::string matrix = prefix + "forecast median must be a finite non-empty horizon by node matrix";
  const std::string shape = prefix + "calibration arrays must have shape [origins, forecast_horizon, nodes]";
  const std::string finite = prefix + "calibration actual and median values must be finite";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CalibrationArray good(2, Rows(2, std::vector<double>(2, 1.0)));
  const Rows forecast(2, std::vector<double>(2, 0.0));
  struct Case {
    CalibrationArray actual, median;
    Rows forecast;
    double alpha;
    std::string message;
  };
  CalibrationArray short_origin = good;
  short_origin[1].pop_back();
  CalibrationArray late_nan = good;
  late_nan[0][1][1] = nan;
  CalibrationArray early_nan = good;
  early_nan[0][0][0] = INFINITY;
  CalibrationArray late_short = good;  // shape found at step 0, before the NaN of step 1
  late_short[1][1].pop_back();
  late_short[0][1][0] = nan;
  const std::vector<Case> cases = {
      {good, good, forecast, 0.0, arrays},
      {good, good, forecast, 1.0, arrays},
      {good, good, forecast, nan, arrays},
      {{}, {}, forecast, 0.1, arrays},
      {good, CalibrationArray(1, good[0]), forecast, 0.1, arrays},
      {good, good, {}, 0.1, arrays},
      {good, good, {{0.0, nan}, {0.0, 0.0}}, 0.1, matrix},
      {good, good, {{0.0}, {0.0, 0.0}}, 0.1, matrix},
      {short_origin, good, forecast, 0.1, shape},
      {late_short, good, forecast, 0.1, shape},
      {good, late_nan, forecast, 0.1, finite},
      {early_nan, good, forecast, 0.1, finite},
      {good, good, forecast, 0.1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::refusal([&] { predict_conformal(c.actual, c.median, c.forecast, c.alpha); }), c.message);
  }
  // The model's forecast comes first.
  const PaperGraphTransformerForecaster unfitted = new_paper_graph_transformer_forecaster(testing::small_gt_config());
  EXPECT_EQ(testing::refusal([&] { predict_with_conformal_intervals(unfitted, 2, {}, {}, 0.0); }),
            "model must be fit before prediction");
  const PaperGraphTransformerForecaster model = testing::gt_model();
  const CalibrationArray calibration(3, Rows(2, std::vector<double>(4, 0.5)));
  const GraphTransformerConformalForecast f = predict_with_conformal_intervals(model, 2, calibration,
                                                                                CalibrationArray(3, Rows(2, std::vector<double>(4, 0.0))), 0.1);
  EXPECT_EQ(f.median, predict_paper_graph_transformer(model, 2));
  EXPECT_EQ(conformal_forecast_json(one_step({1.0}, 0.5)),
            R"({"lower":[[9.0]],"median":[[10.0]],"upper":[[11.0]],"radius_by_horizon":[1.0],)"
            R"("calibration_coverage_by_horizon":[1.0],"calibration_count_by_horizon":[1]})");
}

}  // namespace
}  // namespace vantrel::geo_st
