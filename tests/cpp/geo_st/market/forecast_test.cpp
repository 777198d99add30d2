#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market_test_support.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/geo_st/market/fit.hpp"
#include "vantrel/geo_st/market/forecast.hpp"

namespace vantrel::geo_st {
namespace {

using testing::error_of;
using testing::frame_error;
using testing::nan;

using Calendar = std::vector<std::vector<double>>;
std::optional<std::span<const std::vector<double>>> rows_of(const Calendar& c) {
  return std::span<const std::vector<double>>(c);
}

MarketStructureForecaster fitted(std::size_t lanes = 6, double calendar_slope = 0.1) {
  testing::PlantedPanel p;
  p.lanes = lanes;
  p.rows = 60;
  p.calendar_slope = calendar_slope;
  MarketStructureForecaster model = new_market_structure_forecaster(testing::quick_config());
  fit_market_structure(model, testing::planted_frame(p));
  return model;
}

TEST(MarketForecast, StepsEachLanesDepartureFromItsRecentLevelForward) {
  MarketStructureForecaster m = testing::tiny_model();
  m.primary_history = {{1.1, 2.2}, {1.3, 2.4}};
  m.primary_observed = {{true, true}, {true, true}};
  const std::vector<MarketForecastRow> rows = forecast_market(m, 2, std::nullopt);
  ASSERT_EQ(rows.size(), 4u);
  // Timestamps 5 and 6 fall on slots 5 and 6. A lane's level is the mean of its values less their
  // weekly terms; its departure is the latest value's distance from that level (and the secondary's
  // from its mean plus weekly term).
  const auto& w = m.weekly_primary;
  const double level_a = (0.0 + (1.1 - w[5][0]) + (1.3 - w[6][0] - 0.0)) / 2.0;
  const double level_b = (0.0 + (2.2 - w[5][1]) + (2.4 - w[6][1] - 0.0)) / 2.0;
  const double da = (1.3 - w[6][0] - 0.0) - level_a;
  const double db = (2.4 - w[6][1] - 0.0) - level_b;
  const double ea = 2.9 - (3.0 + m.weekly_secondary[6][0] + 0.0);
  const double eb = 0.6 - (0.5 + m.weekly_secondary[6][1] + 0.0);
  // Step 1 (timestamp 7, slot 0): the departures move by the fitted map's linear part; lane a
  // listens to lane b. None grows, so the bound leaves them as they are.
  const double g = 0.5, l = 0.25;
  const double da1 = g * (0.0 + db * (1.0 * 0.8)) + l * da;
  const double db1 = g * 0.0 + l * db;
  double ea1 = g * (0.0 + eb * (1.0 * 0.8)) + l * ea;
  ea1 += da * 0.02;
  ASSERT_LT(std::fabs(da1), std::fabs(da));
  ASSERT_LT(std::fabs(ea1), std::fabs(ea));
  const double pa = level_a + w[0][0] + 0.0 + da1;
  EXPECT_EQ(rows[0].lane_id, "a");
  EXPECT_EQ(rows[0].timestamp, 7);
  EXPECT_EQ(rows[0].horizon, 1u);
  EXPECT_EQ(rows[0].primary, std::exp(pa));
  EXPECT_EQ(rows[0].primary_lower, std::exp(pa - 0.2 * 1.5));
  EXPECT_EQ(rows[0].primary_upper, std::exp(pa + 0.2 * 1.5));
  EXPECT_EQ(rows[0].secondary, std::exp(3.0 + m.weekly_secondary[0][0] + 0.0 + ea1) - 1.0);
  EXPECT_EQ(rows[1].lane_id, "b");
  EXPECT_EQ(rows[1].primary, std::exp(level_b + w[0][1] + 0.0 + db1));
  // Step 2 (slot 1) starts from step 1's departures of both lanes.
  const double da2 = g * (0.0 + db1 * (1.0 * 0.8)) + l * da1;
  EXPECT_EQ(rows[2].lane_id, "a");
  EXPECT_EQ(rows[2].timestamp, 8);
  EXPECT_EQ(rows[2].horizon, 2u);
  EXPECT_EQ(rows[2].primary, std::exp(level_a + w[1][0] + 0.0 + da2));

  // Where the fitted map would carry a departure further from the level, it keeps its size.
  MarketStructureForecaster strong = m;
  strong.config.graph_strength = 0.55;
  strong.config.local_strength = 0.45;
  strong.primary_history[1][1] = 2.8;  // b ends far above its level and pulls a up
  const double strong_b = (0.0 + (2.2 - w[5][1]) + (2.8 - w[6][1] - 0.0)) / 2.0;
  ASSERT_GT(0.55 * (((2.8 - w[6][1] - 0.0) - strong_b) * 0.8) + 0.45 * da, da);
  EXPECT_EQ(forecast_market(strong, 1, std::nullopt)[0].primary, std::exp(level_a + w[0][0] + 0.0 + da));
}

TEST(MarketForecast, LanesKeepTheirRecentLevel) {
  // A lane observed only long ago, one never observed (its pooled level) and the last calendar row's
  // term taken out of the level of a lane observed at the last row.
  MarketStructureForecaster m = testing::tiny_model();
  m.config.graph_strength = 0.0;
  m.config.local_strength = 0.0;
  m.timestamps = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  m.primary_history.assign(10, {0.0, 0.0});
  m.primary_observed.assign(10, {false, false});
  m.secondary_history.assign(10, {3.0, 0.5});
  for (std::size_t t = 0; t < 10; ++t) {
    m.primary_history[t][0] = 1.0 + 0.1 * static_cast<double>(t);
    m.primary_observed[t][0] = true;
  }
  m.calendar_width = 1;
  m.primary_calendar_weights = {0.25};
  m.secondary_calendar_weights = {0.0};
  m.last_calendar = {2.0};
  const std::vector<std::vector<double>> calendar(1, {0.0});
  const auto rows = forecast_market(m, 1, std::span<const std::vector<double>>(calendar));
  // Lane a: its latest seven observations (rows 3 to 9), each less its weekly term, row 9 also less
  // its calendar term 0.25 x 2.0.
  double sum = 0.0;
  for (std::size_t t = 3; t < 10; ++t) {
    double v = m.primary_history[t][0] - m.weekly_primary[t % 7][0];
    if (t == 9) v -= 0.25 * 2.0;
    sum += v;
  }
  EXPECT_EQ(rows[0].primary, std::exp(sum / 7.0 + m.weekly_primary[3][0] + 0.25 * 0.0 + 0.0));
  // Lane b: never observed, at its pooled level.
  EXPECT_EQ(rows[1].primary, std::exp(2.0 + m.weekly_primary[3][1] + 0.0 + 0.0));
}

TEST(MarketForecast, ChecksInOrder) {
  const MarketStructureForecaster m = fitted();
  const MarketStructureForecaster unfitted = new_market_structure_forecaster({});
  MarketStructureForecaster plain = testing::tiny_model();
  const Calendar good(3, {1.0});
  Calendar nan_beyond = good;
  nan_beyond.push_back({nan});
  const std::string finite = frame_error("future calendar must provide finite features for every forecast step");
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unfitted", [&] { forecast_market(unfitted, 0, std::nullopt); }, "model must be fit before prediction"},
      {"horizon 0", [&] { forecast_market(m, 0, rows_of(good)); }, frame_error("forecast horizon must be positive")},
      {"no calendar", [&] { forecast_market(m, 3, std::nullopt); },
       frame_error("future calendar is required because calendar features were fitted")},
      {"short calendar", [&] { forecast_market(m, 4, rows_of(good)); }, finite},
      {"wide calendar row", [&] { forecast_market(m, 2, rows_of(Calendar{{1.0}, {1.0, 2.0}})); }, finite},
      {"NaN calendar", [&] { forecast_market(m, 2, rows_of(Calendar{{1.0}, {nan}})); }, finite},
      {"infinite calendar", [&] { forecast_market(m, 1, rows_of(Calendar{{testing::inf}})); }, finite},
      {"rows beyond the horizon are not read", [&] { forecast_market(m, 3, rows_of(nan_beyond)); }, "<no error>"},
      {"empty rows for a model without calendar features", [&] { forecast_market(plain, 2, rows_of(Calendar{{}, {}})); },
       "<no error>"},
      {"a row of one for a model without calendar features",
       [&] { forecast_market(plain, 1, rows_of(Calendar{{0.0}})); }, finite},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.call), c.message) << c.name;
}

TEST(MarketForecast, RefusesAHorizonPastTheLargestTimestamp) {
  MarketStructureForecaster m = testing::tiny_model();
  m.timestamps = {std::numeric_limits<std::int64_t>::max() - 3, std::numeric_limits<std::int64_t>::max() - 2};
  EXPECT_EQ(forecast_market(m, 2, std::nullopt).back().timestamp, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(error_of([&] { forecast_market(m, 3, std::nullopt); }),
            frame_error("forecast horizon runs past the largest timestamp"));
  EXPECT_EQ(error_of([&] { forecast_market(m, std::numeric_limits<std::uint64_t>::max(), std::nullopt); }),
            frame_error("forecast horizon runs past the largest timestamp"));
  m.timestamps = {-3, -2};
  // Rows of 2 lanes x 2^62 steps cannot be counted in memory: refused before anything is reserved.
  EXPECT_THROW(forecast_market(m, std::uint64_t{1} << 63, std::nullopt), std::bad_alloc);
}

TEST(MarketForecast, IntervalsAndSecondaryFloor) {
  MarketStructureForecaster m = testing::tiny_model();
  // Without heads the interval is symmetric in log space.
  for (const MarketForecastRow& row : forecast_market(m, 5, std::nullopt)) {
    const double r = (row.lane_id == "a" ? 0.2 : 0.3) * 1.5;
    EXPECT_NEAR(std::log(row.primary) - std::log(row.primary_lower), r, 1e-12);
    EXPECT_NEAR(std::log(row.primary_upper) - std::log(row.primary), r, 1e-12);
  }
  // A secondary forecast below 0 is reported as 0.
  m.secondary_means = {-5.0, -5.0};
  m.secondary_history = {{-5.0, -5.0}, {-5.0, -5.0}};
  for (const MarketForecastRow& row : forecast_market(m, 2, std::nullopt)) EXPECT_EQ(row.secondary, 0.0);
  // With g = l = 0 and no heads each step is the lane's recent level + weekly term; lane a was last
  // observed at timestamp -3 (slot 4).
  m = testing::tiny_model();
  m.config.graph_strength = 0.0;
  m.config.local_strength = 0.0;
  m.timestamps = {-3, -2};  // steps at -1 (slot 6) and 0 (slot 0)
  const auto rows = forecast_market(m, 2, std::nullopt);
  const double level_a = 0.0 + (1.1 - m.weekly_primary[4][0]);
  EXPECT_EQ(rows[0].primary, std::exp(level_a + m.weekly_primary[6][0] + 0.0 + 0.0));
  EXPECT_EQ(rows[2].primary, std::exp(level_a + 0.0 + 0.0 + 0.0));
}

TEST(MarketForecast, HeadsCorrectThePointAndOnlyWidenTheInterval) {
  const MarketStructureForecaster model = fitted();
  MarketStructureForecaster without = model;
  without.joint_heads.reset();
  const Calendar calendar(4, {0.0});
  const auto with_heads = forecast_market(model, 1, rows_of(calendar));
  const auto plain = forecast_market(without, 1, rows_of(calendar));
  // A departure the bound holds with and without the heads shows no correction; the others do.
  std::size_t corrected = 0;
  for (std::size_t i = 0; i < with_heads.size(); ++i) {
    const double p = std::log(with_heads[i].primary);
    const double r = model.primary_interval_radii[i] * model.interval_calibration_multiplier;
    EXPECT_LE(with_heads[i].primary_lower, std::exp(p - r) * (1.0 + 1e-12));
    EXPECT_GE(with_heads[i].primary_upper, std::exp(p + r) * (1.0 - 1e-12));
    if (with_heads[i].primary != plain[i].primary) ++corrected;
  }
  EXPECT_GE(corrected, with_heads.size() / 2);
  // With the single level 0.5 no quantile head widens the interval.
  MarketStructureForecaster median = model;
  median.config.quantile_levels = {0.5};
  median.joint_heads->primary_quantiles.resize(1);
  median.joint_heads->secondary_quantiles.resize(1);
  for (const MarketForecastRow& row : forecast_market(median, 2, rows_of(calendar))) {
    EXPECT_NEAR(std::log(row.primary_upper) - std::log(row.primary), std::log(row.primary) - std::log(row.primary_lower),
                1e-12);
  }
}

TEST(MarketForecast, StoredBackendsThisMachineLacksRunOnTheCpu) {
  MarketStructureForecaster m = fitted(60);
  const Calendar calendar(3, {1.0});
  const auto cpu = forecast_market(m, 3, rows_of(calendar));
  const std::vector<std::string> available = accel::list_available_backends();
  const bool metal = std::find(available.begin(), available.end(), "metal") != available.end();
  if (!metal) {
    m.config.backend = "metal";
    EXPECT_EQ(forecast_market(m, 3, rows_of(calendar)), cpu);
  }
  m.config.backend = "gpu";
  EXPECT_EQ(error_of([&] { forecast_market(m, 3, rows_of(calendar)); }),
            frame_error("invalid market head backend: unknown compute backend \"gpu\"; expected auto, cpu, cuda, "
                        "directml, rocm (or hip), metal, or webgpu"));
}

TEST(MarketForecast, WebGpuHeadsAgreeWithTheCpuInSinglePrecision) {
  const std::vector<std::string> available = accel::list_available_backends();
  if (std::find(available.begin(), available.end(), "webgpu") == available.end()) {
    GTEST_SKIP() << "no WebGPU device on this machine";
  }
  // 400 lanes x 6 features x 5 outputs = 12000 < 16384 would stay on the CPU; with a 3-wide kernel
  // the heads' work is 400 x 9 x 5 = 18000 and goes to the accelerator.
  MarketStructureForecaster m = fitted(400, 0.0);
  m.neural_embeddings.assign(400, std::vector<float>{0.5f, -0.25f, 1.0f});
  for (auto* list : {&m.joint_heads->primary_huber, &m.joint_heads->secondary_huber}) list->resize(9, 0.01);
  for (auto* lists : {&m.joint_heads->primary_quantiles, &m.joint_heads->secondary_quantiles}) {
    for (auto& list : *lists) list.resize(9, -0.02);
  }
  const auto cpu = forecast_market(m, 3, std::nullopt);
  m.config.backend = "webgpu";
  const auto gpu = forecast_market(m, 3, std::nullopt);
  ASSERT_EQ(cpu.size(), gpu.size());
  bool any_difference = false;
  for (std::size_t i = 0; i < cpu.size(); ++i) {
    EXPECT_NEAR(std::log(gpu[i].primary), std::log(cpu[i].primary), 1e-5) << i;
    EXPECT_NEAR(std::log(gpu[i].primary_lower), std::log(cpu[i].primary_lower), 1e-5) << i;
    EXPECT_NEAR(std::log(gpu[i].primary_upper), std::log(cpu[i].primary_upper), 1e-5) << i;
    EXPECT_NEAR(std::log1p(gpu[i].secondary), std::log1p(cpu[i].secondary), 1e-5) << i;
    any_difference = any_difference || gpu[i].primary != cpu[i].primary;
  }
  EXPECT_TRUE(any_difference) << "the accelerated path was not taken";
}

}  // namespace
}  // namespace vantrel::geo_st
