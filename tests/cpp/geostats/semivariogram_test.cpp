#include <cmath>
#include <random>

#include "test_support.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/geostats/semivariogram.hpp"

namespace vantrel::geostats {
namespace {

using testing::error_of;
using Points = std::vector<Point>;
using Values = std::vector<double>;

TEST(EmpiricalSemivariogram, BinsMatchAHandComputation) {
  const Points coords = {{0, 0}, {1, 0}, {0, 2}};
  const auto bins = empirical_semivariogram(coords, Values{1, 2, 4}, 2, std::nullopt, 0.0, 1.0);
  const double l = std::sqrt(5.0);
  ASSERT_EQ(bins.size(), 2u);
  EXPECT_EQ(bins[0], (VariogramBin{0.0, l / 2, (0.0 + l / 2) * 0.5, 0.5, 1}));
  EXPECT_EQ(bins[1], (VariogramBin{l / 2, l / 2 + l / 2, (l / 2 + (l / 2 + l / 2)) * 0.5, (4.5 + 2.0) / 2, 2}));
  EXPECT_EQ(variogram_bins_json(std::vector<VariogramBin>{bins[0]}),
            "[{\"lag_start\":0.0,\"lag_end\":1.118033988749895,\"lag_center\":0.5590169943749475,"
            "\"semivariance\":0.5,\"pair_count\":1}]");
}

// Why accelerated pair distances are unreliable on offset data: the accelerator forms a squared
// distance as |l|^2 + (-2 l.r + |r|^2) in single precision, so for points far from the origin
// (projected coordinates) or values with a large mean the difference cancels away: values 4096
// and 4096.01 (a squared difference of about 1e-4) and points one metre apart at UTM-sized
// coordinates come out with no correct digit. The CPU path of the semivariogram keeps them.
TEST(EmpiricalSemivariogram, SinglePrecisionPairDistancesCancelOnOffsetData) {
  const accel::BackendSelection cpu = accel::resolve_backend_selection("cpu");
  const std::vector<float> values = {4096.0f, 4096.01f};
  const accel::Matrix<float> squared = accel::accelerator_pairwise_squared_distances(
      cpu, accel::MatrixView<float>{std::span<const float>(values).first(1), 1, 1},
      accel::MatrixView<float>{std::span<const float>(values).last(1), 1, 1});
  const double exact = (4096.01 - 4096.0) * (4096.01 - 4096.0);
  EXPECT_GT(std::fabs(static_cast<double>(squared.values[0]) - exact), 0.5 * exact) << squared.values[0];
  const std::vector<float> points = {500000.0f, 4000000.0f, 500001.0f, 4000000.0f};
  const accel::Matrix<float> apart = accel::accelerator_pairwise_squared_distances(
      cpu, accel::MatrixView<float>{std::span<const float>(points).first(2), 1, 2},
      accel::MatrixView<float>{std::span<const float>(points).last(2), 1, 2});
  EXPECT_GT(std::fabs(static_cast<double>(apart.values[0]) - 1.0), 0.5) << apart.values[0];  // one metre apart
  const auto bins = empirical_semivariogram(Points{{0, 0}, {1, 0}}, Values{4096.0, 4096.01}, 1, std::nullopt, 0.0, 1.0);
  ASSERT_EQ(bins.size(), 1u);
  EXPECT_EQ(bins[0].semivariance, ((4096.0 - 4096.01) * 0.5) * (4096.0 - 4096.01));
}

TEST(EmpiricalSemivariogram, ClassesAreClosedOnTheLeftAndTheLastHoldsTheEnd) {
  // Pairs with the first point at 0, 4.9999, 5, 10 and 10.5 (dropped) with max_distance 10.
  const Points coords = {{0, 0}, {0, 0}, {4.9999, 0}, {5, 0}, {10, 0}, {10.5, 0}};
  const Values values = {0, 1, 0, 0, 0, 0};
  const auto bins = empirical_semivariogram(coords, values, 2, 10.0, 0.0, 1.0);
  ASSERT_EQ(bins.size(), 2u);
  // Bin 0: distances below 5; bin 1: [5, 10]. Pairs of row 1 (value 1) carry semivariance 0.5.
  std::uint64_t below = 0, above = 0;
  double g_below = 0, g_above = 0;
  for (std::size_t i = 0; i < coords.size(); ++i) {
    for (std::size_t j = i + 1; j < coords.size(); ++j) {
      const double d = std::fabs(coords[i][0] - coords[j][0]);
      const double g = (values[i] - values[j]) * 0.5 * (values[i] - values[j]);
      if (d > 10.0) continue;
      (d < 5.0 ? below : above) += 1;
      (d < 5.0 ? g_below : g_above) += g;
    }
  }
  EXPECT_EQ(bins[0].pair_count, below);
  EXPECT_EQ(bins[1].pair_count, above);
  EXPECT_EQ(bins[0].semivariance, g_below / below);
  EXPECT_EQ(bins[1].semivariance, g_above / above);
  EXPECT_EQ(bins[1].lag_end, 10.0);
}

TEST(EmpiricalSemivariogram, StreamedBlocksGiveTheSumsOfOnePairList) {
  // 1,600 points make 1,279,200 pairs: more than one block of rows.
  const std::size_t n = 1600;
  std::mt19937_64 engine(9);
  std::uniform_real_distribution<double> u(0.0, 100.0);
  Points coords(n);
  Values values(n);
  for (std::size_t i = 0; i < n; ++i) {
    coords[i] = {u(engine), u(engine)};
    values[i] = std::sin(coords[i][0] / 10.0) + u(engine) / 50.0;
  }
  const std::size_t bin_count = 7;
  for (const std::optional<double> max_distance : {std::optional<double>{}, std::optional<double>{60.0}}) {
    const auto bins = empirical_semivariogram(coords, values, bin_count, max_distance, 30.0, 2.0);
    std::vector<Point> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = anisotropy_transform(coords[i], 30.0, 2.0);
    std::vector<std::pair<double, double>> pairs;
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        const double dx = t[i][0] - t[j][0];
        const double dy = t[i][1] - t[j][1];
        const double d = std::sqrt(dx * dx + dy * dy);
        if (max_distance && d > *max_distance) continue;
        const double dz = values[i] - values[j];
        pairs.emplace_back(d, (dz * 0.5) * dz);
        largest = std::max(largest, d);
      }
    }
    const double width = max_distance.value_or(largest) / bin_count;
    std::vector<double> sums(bin_count, 0.0);
    std::vector<std::uint64_t> counts(bin_count, 0);
    for (const auto& [d, g] : pairs) {
      const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::floor(d / width)), bin_count - 1);
      sums[k] += g;
      counts[k] += 1;
    }
    ASSERT_EQ(bins.size(), bin_count);
    for (std::size_t k = 0; k < bin_count; ++k) {
      EXPECT_EQ(bins[k].pair_count, counts[k]);
      EXPECT_EQ(bins[k].semivariance, sums[k] / counts[k]);  // the same sums, bit for bit
    }
  }
}

TEST(EmpiricalSemivariogram, RefusalsInOrder) {
  const Points two = {{0, 0}, {1, 1}};
  struct Case {
    Points coords;
    Values values;
    std::size_t bins;
    std::optional<double> max_distance;
    double scaling;
    std::optional<std::string_view> backend;
    const char* message;
  };
  const std::vector<Case> cases = {
      {two, {1}, 0, std::nullopt, 0.0, "bogus",
       "invalid input: unknown compute backend \"bogus\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or "
       "webgpu"},
      {two, {1}, 2, std::nullopt, 1.0, std::nullopt, "invalid input: coords and values must have the same row count"},
      {two, {1, 2}, 0, std::nullopt, 1.0, std::nullopt,
       "invalid input: at least two observations and one bin are required"},
      {{{0, 0}}, {1}, 3, std::nullopt, 1.0, std::nullopt,
       "invalid input: at least two observations and one bin are required"},
      {two, {1, 2}, 2, -1.0, 1.0, std::nullopt, "invalid input: max variogram distance must be finite and positive"},
      {{{0, 0}, {1, 1}, {2, 2}, {NAN, 0}}, {1, NAN, 1, 1}, 2, std::nullopt, 1.0, std::nullopt,
       "invalid input: variogram value must be finite at row 1"},
      {{{0, 0}, {INFINITY, 1}}, {1, 1}, 2, std::nullopt, 1.0, std::nullopt,
       "invalid input: variogram coordinates must be finite at row 1"},
      {two, {1, 2}, 2, std::nullopt, 0.0, std::nullopt,
       "invalid input: anisotropy scaling must be finite and positive"},
      {{{0, 0}, {0, 0}}, {1, 2}, 2, std::nullopt, 1.0, std::nullopt,
       "invalid input: max variogram distance must be positive"},
      {two, {1, 2}, 2, 0.5, 1.0, std::nullopt, "invalid input: no coordinate pairs are available for variogram bins"},
      {{{0, 0}, {1e300, 1e300}}, {1, 2}, 2, std::nullopt, 1.0, std::nullopt,
       "invalid input: variogram distance is not finite for rows 0 and 1"},
      {{{0, 0}, {1, 0}}, {-1e300, 1e300}, 2, std::nullopt, 1.0, std::nullopt,
       "invalid input: variogram semivariance is not finite for rows 0 and 1"},
      {two, {1, 2}, 2, 5e-324, 1.0, std::nullopt, "invalid input: no coordinate pairs are available for variogram bins"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { empirical_semivariogram(c.coords, c.values, c.bins, c.max_distance, 0.0, c.scaling, c.backend); }),
              c.message);
  }
  // More classes than could be allocated: only the occupied ones are kept.
  const auto bins = empirical_semivariogram(Points{{0, 0}, {1, 0}, {0, 2}}, Values{1, 2, 4},
                                            std::size_t{1} << 60, std::nullopt, 0.0, 1.0);
  ASSERT_EQ(bins.size(), 3u);
  EXPECT_EQ(bins.back().pair_count, 1u);
  EXPECT_EQ(bins.back().semivariance, 2.0);
}

}  // namespace
}  // namespace vantrel::geostats
