#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "forecasting/sequence/sequence_test_support.hpp"
#include "vantrel/forecasting/sequence/reference_path.hpp"

namespace vantrel::forecasting {
namespace {

using testing::row_at;

double emission(const std::optional<double>& target, double signal, const ReferencePathConfig& c) {
  if (!target) return 0.0;
  const double z = (*target - signal) / c.emission_scale;
  return (c.student_t_df + 1.0) / 2.0 * std::log(1.0 + z * z / c.student_t_df);
}

// The full cost of a path, second differences included.
double path_cost(const std::vector<std::size_t>& path, const SequenceSeries& series, const ReferenceSignal& ref,
                 const ReferencePathConfig& c) {
  double cost = 0.0;
  if (c.start_axis) cost += c.start_penalty * std::pow(ref.axis[path[0]] - *c.start_axis, 2);
  for (std::size_t t = 0; t < path.size(); ++t) {
    cost += emission(series.rows[t].target, ref.signal[path[t]], c);
    if (t >= 1) cost += c.transition_penalty * std::pow(ref.axis[path[t]] - ref.axis[path[t - 1]], 2);
    if (t >= 2) {
      const double d2 = (ref.axis[path[t]] - ref.axis[path[t - 1]]) - (ref.axis[path[t - 1]] - ref.axis[path[t - 2]]);
      cost += c.smoothness_penalty * d2 * d2;
    }
  }
  return cost;
}

// Every path of a tiny model, in lexicographic order.
std::vector<std::vector<std::size_t>> all_paths(std::size_t rows, std::size_t states) {
  std::vector<std::vector<std::size_t>> paths;
  std::vector<std::size_t> path(rows, 0);
  while (true) {
    paths.push_back(path);
    std::size_t i = rows;
    while (i > 0 && ++path[i - 1] == states) path[--i] = 0;
    if (i == 0) break;
  }
  return paths;
}

struct TinyModel {
  SequenceSeries series;
  ReferenceSignal reference;
  ReferencePathConfig config;
};

TinyModel random_tiny_model(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  TinyModel m;
  double axis = 0.0;
  for (int k = 0; k < 4; ++k) {
    axis += 0.2 + u(rng);
    m.reference.axis.push_back(axis);
    m.reference.signal.push_back(5.0 * u(rng));
  }
  m.series.series_id = "s";
  for (int t = 0; t < 5; ++t) {
    m.series.rows.push_back(row_at("r" + std::to_string(t), t, t < 4 ? std::optional<double>(5.0 * u(rng)) : std::nullopt));
  }
  m.config.emission_scale = 0.5 + u(rng);
  m.config.student_t_df = 2.0 + 3.0 * u(rng);
  m.config.transition_penalty = u(rng);
  m.config.start_axis = m.reference.axis[1];
  m.config.start_penalty = u(rng);
  return m;
}

TEST(ReferencePathTest, ViterbiAgainstBruteForce) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    TinyModel m = random_tiny_model(seed);
    const auto paths = all_paths(m.series.rows.size(), m.reference.axis.size());
    // First order: the decoder is exact.
    double best = INFINITY;
    std::vector<std::size_t> best_path;
    for (const auto& path : paths) {
      const double cost = path_cost(path, m.series, m.reference, m.config);
      if (cost < best) {
        best = cost;
        best_path = path;
      }
    }
    const ReferencePathResult result = sequence_reference_path_viterbi(m.series, m.reference, m.config);
    EXPECT_NEAR(result.score, best, 1e-12) << seed;
    for (std::size_t t = 0; t < best_path.size(); ++t) {
      EXPECT_EQ(result.points[t].axis, m.reference.axis[best_path[t]]) << seed;
      EXPECT_EQ(result.points[t].signal, m.reference.signal[best_path[t]]) << seed;
      EXPECT_EQ(result.points[t].row_id, m.series.rows[t].row_id);
    }

    // With second differences the score is the full cost of the decoded path, and no path beats
    // the best found by brute force.
    m.config.smoothness_penalty = 0.5;
    const ReferencePathResult smooth = sequence_reference_path_viterbi(m.series, m.reference, m.config);
    std::vector<std::size_t> decoded;
    for (const auto& point : smooth.points) {
      decoded.push_back(static_cast<std::size_t>(
          std::find(m.reference.axis.begin(), m.reference.axis.end(), point.axis) - m.reference.axis.begin()));
    }
    EXPECT_NEAR(smooth.score, path_cost(decoded, m.series, m.reference, m.config), 1e-12) << seed;
    double smooth_best = INFINITY;
    for (const auto& path : paths) smooth_best = std::min(smooth_best, path_cost(path, m.series, m.reference, m.config));
    EXPECT_GE(smooth.score, smooth_best - 1e-12);
  }
}

TEST(ReferencePathTest, PosteriorMeanAgainstBruteForce) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    TinyModel m = random_tiny_model(seed);
    m.config.smoothness_penalty = 3.0;  // takes no part in the posterior
    const auto paths = all_paths(m.series.rows.size(), m.reference.axis.size());
    ReferencePathConfig first_order = m.config;
    first_order.smoothness_penalty = 0.0;
    std::vector<double> weights;
    double total = 0.0;
    for (const auto& path : paths) {
      weights.push_back(std::exp(-path_cost(path, m.series, m.reference, first_order)));
      total += weights.back();
    }
    const ReferencePathResult result = sequence_reference_path_posterior_mean(m.series, m.reference, m.config);
    EXPECT_EQ(result.score, 0.0);
    for (std::size_t t = 0; t < m.series.rows.size(); ++t) {
      double mean = 0.0;
      for (std::size_t i = 0; i < paths.size(); ++i) mean += weights[i] / total * m.reference.axis[paths[i][t]];
      EXPECT_NEAR(result.points[t].axis, mean, 1e-12) << seed << " " << t;
      EXPECT_NEAR(result.points[t].signal, reference_signal_at(m.reference, mean), 1e-11);
    }
  }
}

TEST(ReferencePathTest, WithoutMovementCostsEachKnownRowTakesItsBestState) {
  const ReferenceSignal reference{{0, 1, 2}, {1, 5, 5}};
  ReferencePathConfig config;
  config.transition_penalty = 0.0;
  config.start_penalty = 9.0;  // no start axis: no start cost
  const SequenceSeries series{"s", {row_at("a", 0, 5.2), row_at("b", 1, 0.9), row_at("c", 2, std::nullopt)}};
  const ReferencePathResult result = sequence_reference_path_viterbi(series, reference, config);
  EXPECT_EQ(result.points[0].axis, 1.0);  // states 1 and 2 tie: the lower index
  EXPECT_EQ(result.points[1].axis, 0.0);
  EXPECT_EQ(result.points[2].axis, 0.0);  // every suffix state ties: state 0

  // With a movement cost the suffix stays on the last known row's state.
  config.transition_penalty = 1.0;
  const SequenceSeries stays{"s", {row_at("a", 0, 5.0), row_at("b", 1, 5.0), row_at("c", 2, std::nullopt),
                                   row_at("d", 3, std::nullopt)}};
  const ReferencePathResult kept = sequence_reference_path_viterbi(stays, reference, config);
  EXPECT_EQ(kept.points[2].axis, kept.points[1].axis);
  EXPECT_EQ(kept.points[3].axis, kept.points[1].axis);
}

}  // namespace
}  // namespace vantrel::forecasting
