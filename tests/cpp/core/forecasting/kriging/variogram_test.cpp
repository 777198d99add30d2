#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/forecasting/kriging/variogram.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;
using core::testing::kNaN;

const std::vector<KrigingObservation> kLine{{0, 0, 0}, {1, 0, 1}, {2, 0, 2}};

TEST(VariogramTest, BinsOfTheLine) {
  const auto bins = empirical_variogram(kLine, 2, std::nullopt, 0.0, 1.0, "cpu");
  ASSERT_EQ(bins.size(), 1u);  // bin 0 is empty and left out
  EXPECT_EQ(bins[0].lag_min, 1.0);
  EXPECT_EQ(bins[0].lag_max, 2.0);
  EXPECT_EQ(bins[0].lag_center, 1.5);
  EXPECT_DOUBLE_EQ(bins[0].mean_distance, 4.0 / 3.0);
  EXPECT_EQ(bins[0].semivariance, 1.0);
  EXPECT_EQ(bins[0].pair_count, 3u);

  const auto capped = empirical_variogram(kLine, 3, 1.5, 0.0, 1.0, "cpu");
  ASSERT_EQ(capped.size(), 1u);
  EXPECT_EQ(capped[0].lag_min, 1.0);
  EXPECT_EQ(capped[0].lag_max, 1.5);
  EXPECT_EQ(capped[0].pair_count, 2u);
  EXPECT_EQ(capped[0].semivariance, 0.5);
}

TEST(VariogramTest, Messages) {
  const std::vector<KrigingObservation> same_point{{1, 1, 0}, {1, 1, 5}};
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"one observation", [] { empirical_variogram(std::vector<KrigingObservation>{{0, 0, 1}}, 4, {}, 0, 1, "cpu"); },
       "empirical variogram requires at least two observations"},
      {"bad observation first", [] { empirical_variogram(std::vector<KrigingObservation>{{kNaN, 0, 1}}, 0, {}, 0, 1, "cpu"); },
       "kriging observation 0 coordinates must be finite"},
      {"no bins", [] { empirical_variogram(kLine, 0, {}, 0, 1, "cpu"); }, "variogram bin_count must be positive"},
      {"angle", [] { empirical_variogram(kLine, 2, {}, kNaN, 0.0, "cpu"); }, "anisotropy_angle_degrees must be finite"},
      {"scaling", [] { empirical_variogram(kLine, 2, {}, 0.0, -1.0, "cpu"); },
       "anisotropy_scaling must be positive and finite"},
      {"zero max distance", [] { empirical_variogram(kLine, 2, 0.0, 0.0, 1.0, "cpu"); },
       "max_distance must be positive and finite"},
      {"max distance below every pair", [] { empirical_variogram(kLine, 2, 0.5, 0.0, 1.0, "cpu"); },
       "empirical variogram has no coordinate pairs within max_distance"},
      {"one point", [&] { empirical_variogram(same_point, 2, {}, 0.0, 1.0, "cpu"); },
       "empirical variogram max lag must be positive"},
      {"backend", [] { empirical_variogram(kLine, 2, {}, 0.0, 1.0, "abacus"); },
       "unknown compute backend \"abacus\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {"range candidate", [] { fit_ordinary_kriging_variogram(kLine, {}, std::vector<double>{1.0, 0.0}, {}, {}, 2, 0, 1, "cpu"); },
       "range_candidates must be positive and finite"},
      {"nugget candidate", [] { fit_ordinary_kriging_variogram(kLine, {}, {}, std::vector<double>{0.0, -1.0}, {}, 2, 0, 1, "cpu"); },
       "nugget_candidates must contain finite non-negative values"},
      {"sill candidate", [] { fit_ordinary_kriging_variogram(kLine, {}, {}, {}, std::vector<double>{kNaN}, 2, 0, 1, "cpu"); },
       "sill_candidates must be positive and finite"},
      {"data before candidates",
       [&] { fit_ordinary_kriging_variogram(same_point, {}, std::vector<double>{-1.0}, {}, {}, 2, 0, 1, "cpu"); },
       "empirical variogram max lag must be positive"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message) << c.label;
}

// Pairs in order, materialised, binned the plain way: what the streaming accumulation must equal.
std::vector<EmpiricalVariogramBin> materialised_bins(const std::vector<KrigingObservation>& points, std::size_t bins,
                                                     std::optional<double> max_distance, const OrdinaryKrigingConfig& a) {
  std::vector<std::pair<double, double>> pairs;
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      const double d = anisotropic_distance(a, {points[i].x, points[i].y}, {points[j].x, points[j].y});
      const double diff = points[i].value - points[j].value;
      if (max_distance && d > *max_distance) continue;
      pairs.push_back({d, 0.5 * (diff * diff)});
    }
  }
  double lag = 0.0;
  for (const auto& p : pairs) lag = std::max(lag, p.first);
  if (max_distance) lag = *max_distance;
  const double w = lag / static_cast<double>(bins);
  std::vector<std::size_t> count(bins);
  std::vector<double> d_sum(bins), g_sum(bins);
  for (const auto& p : pairs) {
    const double q = std::floor(p.first / w);
    const std::size_t b = q >= static_cast<double>(bins - 1) ? bins - 1 : static_cast<std::size_t>(q);
    ++count[b];
    d_sum[b] += p.first;
    g_sum[b] += p.second;
  }
  std::vector<EmpiricalVariogramBin> out;
  for (std::size_t b = 0; b < bins; ++b) {
    if (count[b] == 0) continue;
    out.push_back({w * b, w * (b + 1), (w * b + w * (b + 1)) / 2, d_sum[b] / count[b], g_sum[b] / count[b], count[b]});
  }
  return out;
}

TEST(VariogramTest, StreamedPairsGiveTheMaterialisedSums) {
  // About 1.3 million pairs: more than one block of streamed pairs.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> uniform(0.0, 50.0);
  std::vector<KrigingObservation> points(1600);
  for (auto& p : points) p = {uniform(rng), uniform(rng), uniform(rng) * 0.1};
  const auto anisotropy = kriging_config_with_anisotropy(kriging_config_new(1.0, 0.0), 25.0, 1.7);
  for (const std::optional<double> max_distance : {std::optional<double>{}, std::optional<double>{30.0}}) {
    const auto streamed = empirical_variogram(points, 13, max_distance, 25.0, 1.7, "cpu");
    const auto expected = materialised_bins(points, 13, max_distance, anisotropy);
    ASSERT_EQ(streamed.size(), expected.size());
    for (std::size_t b = 0; b < streamed.size(); ++b) {
      EXPECT_EQ(streamed[b].pair_count, expected[b].pair_count);
      EXPECT_EQ(streamed[b].mean_distance, expected[b].mean_distance);
      EXPECT_EQ(streamed[b].semivariance, expected[b].semivariance);
      EXPECT_EQ(streamed[b].lag_max, expected[b].lag_max);
    }
  }
}

TEST(VariogramTest, DefaultGridAndTies) {
  const auto fit = fit_ordinary_kriging_variogram(kLine, {}, {}, {}, {}, 2, 0.0, 1.0, "cpu");
  EXPECT_EQ(fit.bins.size(), 1u);
  // Every candidate's score is its weighted error at the one bin; the best is found in grid order.
  EXPECT_EQ(fit.weighted_sse, variogram_weighted_sse(fit.config, fit.bins));
  // A list of equal candidates keeps the first: two identical models tie and the first one is reported.
  const std::vector<VariogramModel> twice{VariogramModel::Linear, VariogramModel::Linear};
  const std::vector<double> one_range{2.0};
  const std::vector<double> nuggets{0.0};
  const std::vector<double> sills{1.5, 1.5};
  const auto tied = fit_ordinary_kriging_variogram(kLine, twice, one_range, nuggets, sills, 2, 0, 1, "cpu");
  EXPECT_EQ(tied.config.variogram_model, VariogramModel::Linear);
  EXPECT_EQ(tied.config.sill, 1.5);
  // Linear with range 4/3 and sill 1 passes through the one bin exactly.
  const std::vector<double> exact_range{4.0 / 3.0, 1.0};
  const std::vector<double> unit_sill{1.0};
  const auto exact = fit_ordinary_kriging_variogram(kLine, twice, exact_range, nuggets, unit_sill, 2, 0, 1, "cpu");
  EXPECT_EQ(exact.config.range, 4.0 / 3.0);
  EXPECT_NEAR(exact.weighted_sse, 0.0, 1e-28);
}

// Independent draws of a Gaussian random field with an exponential covariance (range 1, partial
// sill 2, nugget 0.25), one per tile of a 4 x 4 layout. Tiles lie far apart compared with the range,
// so pairs across tiles are independent, as the model says pairs that far apart are; pooling the
// tiles keeps the empirical variogram close to the model.
std::vector<KrigingObservation> exponential_field(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.15, 0.15);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<KrigingPoint> tile;
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < 20; ++c) tile.push_back({0.4 * c + jitter(rng), 0.4 * r + jitter(rng)});
  }
  const std::size_t n = tile.size();
  std::vector<double> l(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      const double d = std::hypot(tile[i].x - tile[j].x, tile[i].y - tile[j].y);
      double s = (i == j ? 2.25 : 2.0 * std::exp(-d / 1.0));
      for (std::size_t k = 0; k < j; ++k) s -= l[i * n + k] * l[j * n + k];
      l[i * n + j] = i == j ? std::sqrt(s) : s / l[j * n + j];
    }
  }
  std::vector<KrigingObservation> points;
  std::vector<double> z(n);
  for (int tr = 0; tr < 6; ++tr) {
    for (int tc = 0; tc < 6; ++tc) {
      for (double& v : z) v = normal(rng);
      for (std::size_t i = 0; i < n; ++i) {
        double v = 0.0;
        for (std::size_t k = 0; k <= i; ++k) v += l[i * n + k] * z[k];
        points.push_back({tile[i].x + 14.0 * tc, tile[i].y + 14.0 * tr, v});
      }
    }
  }
  return points;
}

TEST(VariogramTest, FitRecoversAKnownModel) {
  const auto points = exponential_field(2024);
  // A spherical curve of about twice the range is within sampling error of this exponential one, so
  // the families offered are ones the data can tell apart.
  const std::vector<VariogramModel> models{VariogramModel::Gaussian, VariogramModel::Exponential};
  const std::vector<double> ranges{0.5, 1.0, 2.0, 4.0};
  const std::vector<double> nuggets{0.0, 0.25, 0.75};
  const std::vector<double> sills{1.0, 2.0, 3.0};
  const auto fit = fit_ordinary_kriging_variogram(points, models, ranges, nuggets, sills, 150, 0.0, 1.0, "cpu");
  EXPECT_EQ(fit.config.variogram_model, VariogramModel::Exponential);
  EXPECT_EQ(fit.config.range, 1.0);
  EXPECT_EQ(fit.config.nugget, 0.25);
  EXPECT_EQ(fit.config.sill, 2.0);
  EXPECT_EQ(fit.config.drift, KrigingDrift::Ordinary);
  EXPECT_FALSE(fit.config.max_neighbors);
  EXPECT_EQ(fit.weighted_sse, variogram_weighted_sse(fit.config, fit.bins));
}

}  // namespace
}  // namespace vantrel::forecasting
