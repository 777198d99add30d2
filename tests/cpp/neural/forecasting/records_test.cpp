#include "vantrel/neural/forecasting/records.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;

TEST(StandardScalerTest, FitsMeanAndPopulationDeviation) {
  struct Case {
    std::vector<double> values;
    double mean;
    double scale;
  };
  const std::vector<Case> cases = {
      {{5.0}, 5.0, 1e-12},             // a constant keeps a tiny positive scale
      {{1.0, 3.0}, 2.0, 1.0},          // divisor n, not n - 1
      {{2.0, 2.0, 2.0}, 2.0, 1e-12},
      {{-1.0, 0.0, 4.0}, 1.0, std::sqrt(14.0 / 3.0)},
  };
  for (const Case& c : cases) {
    const StandardScaler scaler = fit_standard_scaler(c.values);
    EXPECT_EQ(scaler.mean, c.mean);
    EXPECT_EQ(scaler.scale, c.scale);
  }
  const StandardScaler scaler{2.0, 4.0};
  EXPECT_EQ(scaler.standardize(10.0), 2.0);
  EXPECT_EQ(scaler.restore(2.0), 10.0);
}

TEST(StandardScalerTest, RefusesEmptyAndNonFiniteValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(error_of([] { fit_standard_scaler({}); }), "invalid argument: scaler requires at least one value");
  for (const std::vector<double>& values :
       {std::vector<double>{nan}, {1.0, nan}, {inf, 1.0}, {1.0, 2.0, -inf}}) {
    EXPECT_EQ(error_of([&] { fit_standard_scaler(values); }), "invalid argument: scaler values must be finite");
  }
}

double weight(std::uint64_t seed, std::uint64_t layer, std::uint64_t position, double factor) {
  const double m = static_cast<double>(seed ^ ((layer + 1) << 32));
  return std::sin((m + 1.0) * (static_cast<double>(position) + 1.0) * 0.071) * 0.01 * factor * 100.0;
}

TEST(BuildMlpLayersTest, ShapesAndDeterministicWeights) {
  const std::vector<std::uint64_t> widths = {3, 4, 1};
  const std::vector<DenseLayer> layers = build_mlp_layers(widths, 42);
  ASSERT_EQ(layers.size(), 2u);
  ASSERT_EQ(layers[0].weights.size(), 4u);
  for (const auto& row : layers[0].weights) EXPECT_EQ(row.size(), 3u);
  EXPECT_EQ(layers[0].biases, std::vector<double>(4, 0.0));
  ASSERT_EQ(layers[1].weights.size(), 1u);
  EXPECT_EQ(layers[1].weights[0].size(), 4u);
  EXPECT_EQ(layers[1].biases, std::vector<double>{0.0});
  // Row r, column j sits at flat position r * fan_in + j; the He factor uses the layer's fan_in.
  EXPECT_EQ(layers[0].weights[2][1], weight(42, 0, 7, std::sqrt(2.0 / 3.0)));
  EXPECT_EQ(layers[1].weights[0][3], weight(42, 1, 3, std::sqrt(2.0 / 4.0)));
  EXPECT_EQ(build_mlp_layers(widths, 42), layers);
  EXPECT_NE(build_mlp_layers(widths, 43), layers);

  // fan_in 0 uses the factor sqrt(2); fewer than two widths give no layers.
  const std::vector<std::uint64_t> from_nothing = {0, 2};
  const std::vector<DenseLayer> empty_rows = build_mlp_layers(from_nothing, 1);
  ASSERT_EQ(empty_rows.size(), 1u);
  EXPECT_EQ(empty_rows[0].weights, (std::vector<std::vector<double>>{{}, {}}));
  EXPECT_EQ(panel_weight_rows(1, 0, 1, 1, std::sqrt(2.0))[0][0], weight(1, 0, 0, std::sqrt(2.0)));
  EXPECT_TRUE(build_mlp_layers(std::vector<std::uint64_t>{5}, 1).empty());
}

TEST(BuildMlpLayersTest, RefusesLayersNoMemoryCanHold) {
  EXPECT_THROW(panel_weight_rows(0, 0, std::uint64_t{1} << 40, std::uint64_t{1} << 40, 1.0), std::bad_alloc);
}

TEST(PoolAverageTest, ChunkMeans) {
  std::vector<double> twelve(12);
  for (std::size_t i = 0; i < 12; ++i) twelve[i] = static_cast<double>(i + 1);
  struct Case {
    std::vector<double> values;
    std::size_t chunk;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {twelve, 5, {3.0, 8.0, 11.5}},  // the last chunk averages over its own two values
      {twelve, 12, {6.5}},
      {twelve, 1, twelve},
      {{1.0, 2.0}, 5, {1.5}},
      {{}, 3, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pool_average(c.values, c.chunk), c.expected);
  EXPECT_EQ(error_of([] { pool_average(std::vector<double>{1.0}, 0); }),
            "invalid argument: pooling_size must be between 1 and input_size");
}

}  // namespace
}  // namespace vantrel::neural
