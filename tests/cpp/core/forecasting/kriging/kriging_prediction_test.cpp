#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/forecasting/kriging/errors.hpp"
#include "vantrel/forecasting/kriging/prediction.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;
using core::testing::kNaN;

const std::vector<KrigingObservation> kTriangle{{0, 0, 1}, {1, 0, 2}, {0, 1, 3}};

std::vector<KrigingObservation> scattered(std::size_t n) {
  std::vector<KrigingObservation> observations;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    observations.push_back({std::fmod(t * 0.618034, 1.0) * 10.0, std::fmod(t * 0.381966 + 0.1, 1.0) * 8.0,
                            std::sin(0.7 * t) + 0.05 * t});
  }
  return observations;
}

double weight_sum(const OrdinaryKrigingPrediction& p) { return std::accumulate(p.weights.begin(), p.weights.end(), 0.0); }

TEST(KrigingPredictionTest, WorkedTriangle) {
  const auto config = kriging_config_new(1.0, 0.0);
  // Independent dense solves of the same system.
  struct Case {
    KrigingPoint target;
    double mean;
    double variance;
    std::vector<double> weights;
  };
  const std::vector<Case> cases = {
      {{0.5, 0.5}, 2.070423786007814, 0.5627713626797606, {0.2863841426614574, 0.35680792866927125, 0.35680792866927136}},
      {{2, -1}, 2.0237694725743585, 1.2474447927362942, {0.23644810680568984, 0.5033343138142621, 0.26021757938004814}},
      {{0.2, 0.7}, 2.368040386657969, 0.4447825361102823, {0.2429402443962008, 0.14607912454962965, 0.6109806310541696}},
      {{1, 0}, 2.0, 0.0, {0.0, 1.0, 0.0}},
  };
  std::vector<KrigingPoint> targets;
  for (const auto& c : cases) targets.push_back(c.target);
  const auto predictions = ordinary_kriging_predict_many(kTriangle, targets, config, "cpu");
  ASSERT_EQ(predictions.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& p = predictions[i];
    EXPECT_EQ(p.x, cases[i].target.x);
    EXPECT_EQ(p.y, cases[i].target.y);
    EXPECT_NEAR(p.mean, cases[i].mean, 1e-12) << i;
    EXPECT_NEAR(p.variance, cases[i].variance, 1e-12) << i;
    EXPECT_GE(p.variance, 0.0);
    ASSERT_EQ(p.weights.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(p.weights[k], cases[i].weights[k], 1e-12) << i;
    EXPECT_NEAR(weight_sum(p), 1.0, 1e-9 * (1.0 + 3.0));
    EXPECT_EQ(p.neighbor_indices, (std::vector<std::size_t>{0, 1, 2}));
  }
}

TEST(KrigingPredictionTest, ModelsDriftsAndAnisotropyAgainstDenseSolves) {
  const std::vector<KrigingObservation> observations{{0, 0, 1.5}, {2, 0, -0.5}, {0, 3, 2.0},
                                                     {3, 3, 4.0}, {1.5, 1, 0.0}, {4, 0.5, 1.0}};
  auto gaussian = kriging_config_with_sill(kriging_config_new(2.0, 0.1), 2.0);
  gaussian.variogram_model = VariogramModel::Gaussian;
  auto spherical = kriging_config_new(3.0, 0.0);
  spherical.variogram_model = VariogramModel::Spherical;
  spherical.drift = KrigingDrift::Linear;
  auto linear = kriging_config_with_anisotropy(kriging_config_with_sill(kriging_config_new(1.0, 0.2), 0.5), 30.0, 2.5);
  linear.variogram_model = VariogramModel::Linear;
  struct Case {
    OrdinaryKrigingConfig config;
    double mean;
    double variance;
  };
  const std::vector<Case> cases = {{gaussian, 1.3502528603140254, 0.5276091128669254},
                                   {spherical, 1.3512218949653405, 0.6636618834543351},
                                   {linear, 1.0308771033010657, 0.5551857799790584}};
  const std::vector<KrigingPoint> target{{1.0, 2.0}};
  for (const auto& c : cases) {
    const auto p = ordinary_kriging_predict_many(observations, target, c.config, "cpu").front();
    EXPECT_NEAR(p.mean, c.mean, 1e-11) << variogram_model_name(c.config.variogram_model);
    EXPECT_NEAR(p.variance, c.variance, 1e-11) << variogram_model_name(c.config.variogram_model);
  }
}

TEST(KrigingPredictionTest, ExactInterpolationWithoutNugget) {
  const auto observations = scattered(40);
  std::vector<KrigingPoint> at_data;
  for (const auto& o : observations) at_data.push_back({o.x, o.y});
  const auto exact = ordinary_kriging_predict_many(observations, at_data, kriging_config_new(3.0, 0.0), "cpu");
  for (std::size_t i = 0; i < observations.size(); ++i) {
    EXPECT_NEAR(exact[i].mean, observations[i].value, 1e-9) << i;
    EXPECT_NEAR(exact[i].variance, 0.0, 1e-9) << i;
  }
  // With a nugget the target's own entry is the nugget while the diagonal stays 0: not reproduced.
  const auto smoothed = ordinary_kriging_predict_many(observations, at_data, kriging_config_new(3.0, 0.3), "cpu");
  double largest_gap = 0.0;
  for (std::size_t i = 0; i < observations.size(); ++i) {
    largest_gap = std::max(largest_gap, std::fabs(smoothed[i].mean - observations[i].value));
  }
  EXPECT_GT(largest_gap, 1e-3);
}

TEST(KrigingPredictionTest, BlockedTargetsMatchSingleTargets) {
  const auto observations = scattered(60);
  std::vector<KrigingPoint> targets;
  for (int i = 0; i < 77; ++i) targets.push_back({0.13 * i, 8.0 - 0.1 * i});
  auto config = kriging_config_new(2.0, 0.05);
  config.drift = KrigingDrift::Linear;
  const auto all = ordinary_kriging_predict_many(observations, targets, config, "cpu");
  for (std::size_t i = 0; i < targets.size(); i += 11) {
    const auto one = ordinary_kriging_predict_many(observations, std::span(&targets[i], 1), config, "cpu").front();
    EXPECT_EQ(one.mean, all[i].mean) << i;
    EXPECT_EQ(one.variance, all[i].variance) << i;
    EXPECT_EQ(one.weights, all[i].weights) << i;
  }
  // A neighbour search that keeps everything solves the same system in another order.
  const auto neighbours = ordinary_kriging_predict_many(
      observations, targets, kriging_config_with_neighbor_limits(config, 200, 1, std::nullopt), "cpu");
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_NEAR(neighbours[i].mean, all[i].mean, 1e-9) << i;
    EXPECT_NEAR(neighbours[i].variance, all[i].variance, 1e-9) << i;
    ASSERT_EQ(neighbours[i].neighbor_indices.size(), observations.size());
    for (std::size_t k = 0; k < observations.size(); ++k) {
      EXPECT_NEAR(neighbours[i].weights[k], all[i].weights[neighbours[i].neighbor_indices[k]], 1e-9);
    }
  }
}

TEST(KrigingPredictionTest, AnisotropyIsKrigingInTheStretchedFrame) {
  const auto observations = scattered(25);
  const double angle = 40.0;
  const double scaling = 3.0;
  const auto anisotropic = kriging_config_with_anisotropy(kriging_config_new(2.0, 0.01), angle, scaling);
  const double theta = angle * 0.017453292519943295;
  const auto to_frame = [&](double x, double y) {
    return KrigingPoint{x * std::cos(theta) + y * std::sin(theta), (y * std::cos(theta) - x * std::sin(theta)) / scaling};
  };
  std::vector<KrigingObservation> moved;
  for (const auto& o : observations) {
    const auto p = to_frame(o.x, o.y);
    moved.push_back({p.x, p.y, o.value});
  }
  const std::vector<KrigingPoint> targets{{2.0, 3.0}, {7.5, 1.0}};
  const auto direct = ordinary_kriging_predict_many(observations, targets, anisotropic, "cpu");
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto moved_target = to_frame(targets[i].x, targets[i].y);
    const auto in_frame = ordinary_kriging_predict_many(moved, std::span(&moved_target, 1),
                                                        kriging_config_new(2.0, 0.01), "cpu").front();
    EXPECT_NEAR(direct[i].mean, in_frame.mean, 1e-9);
    EXPECT_NEAR(direct[i].variance, in_frame.variance, 1e-9);
  }
  // Anisotropy changes the answer.
  const auto isotropic = ordinary_kriging_predict_many(observations, targets, kriging_config_new(2.0, 0.01), "cpu");
  EXPECT_GT(std::fabs(isotropic[0].mean - direct[0].mean), 1e-3);
}

TEST(KrigingPredictionTest, NeighbourSelection) {
  const std::vector<KrigingObservation> line{{3, 0, 30}, {1, 0, 10}, {0, 2, 20}};
  const std::vector<KrigingPoint> origin{{0, 0}};
  const auto base = kriging_config_new(1.0, 0.0);
  const auto near = ordinary_kriging_predict_many(line, origin, kriging_config_with_neighbor_limits(base, std::nullopt, 1, 1.5), "cpu");
  EXPECT_EQ(near[0].neighbor_indices, (std::vector<std::size_t>{1}));
  EXPECT_NEAR(near[0].weights[0], 1.0, 1e-15);
  EXPECT_NEAR(near[0].mean, 10.0, 1e-12);

  const std::vector<KrigingObservation> equidistant{{0, 2, 1}, {2, 0, 2}, {0, -2, 3}};
  const auto tie = ordinary_kriging_predict_many(equidistant, origin, kriging_config_with_neighbor_limits(base, 1, 1, std::nullopt), "cpu");
  EXPECT_EQ(tie[0].neighbor_indices, (std::vector<std::size_t>{0}));

  const auto all = ordinary_kriging_predict_many(line, origin, kriging_config_with_neighbor_limits(base, 5, 1, std::nullopt), "cpu");
  EXPECT_EQ(all[0].neighbor_indices, (std::vector<std::size_t>{1, 2, 0}));  // by distance
}

TEST(KrigingPredictionTest, Messages) {
  const std::vector<KrigingObservation> line{{3, 0, 30}, {1, 0, 10}, {0, 2, 20}};
  const std::vector<KrigingPoint> origin{{0, 0}};
  const auto base = kriging_config_new(1.0, 0.0);
  auto linear = base;
  linear.drift = KrigingDrift::Linear;
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"min neighbours beyond max distance",
       [&] { ordinary_kriging_predict_many(line, origin, kriging_config_with_neighbor_limits(base, std::nullopt, 2, 1.5), "cpu"); },
       "kriging found 1 neighbors, but min_neighbors is 2"},
      {"linear drift with two candidates",
       [&] { ordinary_kriging_predict_many(line, origin, kriging_config_with_neighbor_limits(linear, std::nullopt, 1, 2.5), "cpu"); },
       "kriging drift Linear requires at least 3 neighbors; got 2"},
      {"empty targets after the observations",
       [&] { ordinary_kriging_predict_many(line, {}, base, "cpu"); }, "kriging targets must not be empty"},
      {"observations before targets", [&] { ordinary_kriging_predict_many({}, {}, base, "cpu"); },
       "kriging observations must not be empty"},
      {"nan target", [&] { ordinary_kriging_predict_many(line, std::vector<KrigingPoint>{{1, 1}, {kNaN, 0}}, base, "cpu"); },
       "kriging target coordinates must be finite"},
      {"nan target with neighbours",
       [&] {
         ordinary_kriging_predict_many(line, std::vector<KrigingPoint>{{kNaN, 0}},
                                       kriging_config_with_neighbor_limits(base, 2, 1, std::nullopt), "cpu");
       },
       "kriging target coordinates must be finite"},
      {"bad backend with neighbours",
       [&] { ordinary_kriging_predict_many(line, origin, kriging_config_with_neighbor_limits(base, 2, 1, std::nullopt), "cuda"); },
       "requested compute backend \"cuda\" is not available in this build; available backends: " +
           [] {
             std::string names;
             for (const auto& name : accel::list_available_backends()) names += (names.empty() ? "" : ", ") + name;
             return names;
           }()},
      {"one observation to leave out", [&] { ordinary_kriging_leave_one_out(std::vector<KrigingObservation>{{0, 0, 1}}, base, "cpu"); },
       "kriging leave-one-out requires at least two observations"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message) << c.label;
  EXPECT_THROW(ordinary_kriging_predict_many(line, origin, kriging_config_with_neighbor_limits(base, std::nullopt, 2, 1.5), "cpu"),
               KrigingNeighborShortfall);
  // Configuration messages mention neighbours too, but they are not a shortfall.
  try {
    kriging_config_with_neighbor_limits(linear, 2, 1, std::nullopt);
    ADD_FAILURE() << "expected a configuration failure";
  } catch (const KrigingNeighborShortfall&) {
    ADD_FAILURE() << "a configuration failure is not a neighbour shortfall";
  } catch (const core::ModelError& error) {
    EXPECT_EQ(error.message(), "max_neighbors must be at least 3 for Linear kriging drift");
  }
}

TEST(KrigingPredictionTest, LeaveOneOut) {
  const auto base = kriging_config_new(1.0, 0.0);
  const std::vector<KrigingObservation> pair{{0, 0, 4}, {3, 1, -2}};
  const auto two = ordinary_kriging_leave_one_out(pair, base, "cpu");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].neighbor_indices, (std::vector<std::size_t>{1}));
  EXPECT_NEAR(two[0].weights[0], 1.0, 1e-15);
  EXPECT_NEAR(two[0].mean, -2.0, 1e-12);
  EXPECT_NEAR(two[1].mean, 4.0, 1e-12);
  EXPECT_EQ(two[1].x, 3.0);

  // Each left-out prediction is the prediction from the other observations.
  const auto observations = scattered(30);
  const auto config = kriging_config_with_sill(kriging_config_new(2.5, 0.02), 1.3);
  const auto loo = ordinary_kriging_leave_one_out(observations, config, "cpu");
  for (std::size_t i = 0; i < observations.size(); ++i) {
    std::vector<KrigingObservation> others = observations;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
    const KrigingPoint target{observations[i].x, observations[i].y};
    const auto expected = ordinary_kriging_predict_many(others, std::span(&target, 1), config, "cpu").front();
    EXPECT_EQ(loo[i].mean, expected.mean) << i;
    EXPECT_EQ(loo[i].variance, expected.variance) << i;
    for (std::size_t k = 0; k < others.size(); ++k) {
      EXPECT_EQ(loo[i].neighbor_indices[k], k < i ? k : k + 1);
    }
  }

  // Systems large enough for the factorisation to spread its updates over the pool while the
  // left-out observations are themselves predicted in parallel.
  const auto large = scattered(320);
  const auto large_loo = ordinary_kriging_leave_one_out(large, config, "cpu");
  for (const std::size_t i : {0u, 157u, 319u}) {
    std::vector<KrigingObservation> others = large;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
    const KrigingPoint target{large[i].x, large[i].y};
    const auto expected = ordinary_kriging_predict_many(others, std::span(&target, 1), config, "cpu").front();
    EXPECT_EQ(large_loo[i].mean, expected.mean) << i;
    EXPECT_EQ(large_loo[i].variance, expected.variance) << i;
  }

  // All-neighbour mode ignores min_neighbors; a neighbour mode applies it.
  const auto strict = kriging_config_with_neighbor_limits(base, std::nullopt, 5, std::nullopt);
  EXPECT_EQ(ordinary_kriging_leave_one_out(pair, strict, "cpu").size(), 2u);
  EXPECT_EQ(invalid_input_message([&] {
              ordinary_kriging_leave_one_out(pair, kriging_config_with_neighbor_limits(base, 5, 5, std::nullopt), "cpu");
            }),
            "kriging found 1 neighbors, but min_neighbors is 5");

  // Neighbour mode: indices refer to the full list and never to the left-out observation.
  const auto nearest = ordinary_kriging_leave_one_out(observations, kriging_config_with_neighbor_limits(config, 6, 1, std::nullopt), "cpu");
  for (std::size_t i = 0; i < nearest.size(); ++i) {
    EXPECT_EQ(nearest[i].neighbor_indices.size(), 6u);
    for (const auto index : nearest[i].neighbor_indices) {
      EXPECT_NE(index, i);
      EXPECT_LT(index, observations.size());
    }
  }

  // Beyond the supported size the all-neighbour mode refuses before any work.
  const std::vector<KrigingObservation> many(kriging_leave_one_out_all_neighbor_limit + 1, KrigingObservation{});
  EXPECT_EQ(invalid_input_message([&] { ordinary_kriging_leave_one_out(many, base, "cpu"); }),
            "kriging leave-one-out with an all-neighbor config refactorises one system per observation and supports "
            "at most 2048 observations; got 2049; set max_neighbors or max_distance");
}

TEST(KrigingPredictionTest, LeaveOneOutDiagnosticsOnAGrid) {
  std::vector<KrigingObservation> grid;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) grid.push_back({double(c), double(r), std::sin(0.9 * c) + 0.5 * r + 0.1 * r * c});
  }
  const auto config = kriging_config_with_sill(kriging_config_new(2.0, 0.05), 1.5);
  const auto report = ordinary_kriging_leave_one_out_diagnostics(grid, config, "cpu");
  const auto loo = ordinary_kriging_leave_one_out(grid, config, "cpu");
  ASSERT_EQ(report.predictions.size(), grid.size());
  double e_sum = 0, abs_sum = 0, sq_sum = 0, z_sum = 0, z_sq = 0, z_max = 0, var_sum = 0;
  std::size_t covered = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    EXPECT_EQ(report.predictions[i].mean, loo[i].mean);
    const double e = grid[i].value - loo[i].mean;
    const double z = e / std::sqrt(std::max(loo[i].variance, 0x1p-52));
    e_sum += e;
    abs_sum += std::fabs(e);
    sq_sum += e * e;
    z_sum += z;
    z_sq += z * z;
    z_max = std::max(z_max, std::fabs(z));
    var_sum += loo[i].variance;
    covered += std::fabs(z) <= 1.959963984540054;
  }
  const double n = 16.0;
  const auto& d = report.diagnostics;
  EXPECT_EQ(d.observation_count, 16u);
  EXPECT_DOUBLE_EQ(d.mean_error, e_sum / n);
  EXPECT_DOUBLE_EQ(d.mae, abs_sum / n);
  EXPECT_DOUBLE_EQ(d.rmse, std::sqrt(sq_sum / n));
  EXPECT_DOUBLE_EQ(d.mean_standardized_error, z_sum / n);
  EXPECT_DOUBLE_EQ(d.rmse_standardized_error, std::sqrt(z_sq / n));
  EXPECT_DOUBLE_EQ(d.max_abs_standardized_error, z_max);
  EXPECT_DOUBLE_EQ(d.interval_coverage_95, static_cast<double>(covered) / n);
  EXPECT_DOUBLE_EQ(d.average_variance, var_sum / n);
  EXPECT_GT(d.interval_coverage_95, 0.5);

  // Two observations on one point: each predicts the other exactly with variance 0, so a different
  // value is a huge standardised error and never covered.
  const std::vector<KrigingObservation> twins{{1, 1, 2.0}, {1, 1, 3.0}};
  const auto twin_report = ordinary_kriging_leave_one_out_diagnostics(twins, kriging_config_new(1.0, 0.0), "cpu");
  EXPECT_EQ(twin_report.predictions[0].variance, 0.0);
  EXPECT_NEAR(twin_report.diagnostics.max_abs_standardized_error, 1.0 / std::sqrt(0x1p-52), 1.0);
  EXPECT_EQ(twin_report.diagnostics.interval_coverage_95, 0.0);
}

}  // namespace
}  // namespace vantrel::forecasting
