#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_profiles.hpp"
#include "graph_transformer/training/dense_long_short.hpp"
#include "graph_transformer/training/dense_step.hpp"
#include "vantrel/geo_st/graph_transformer/inference.hpp"
#include "vantrel/geo_st/graph_transformer/training/frozen_cache.hpp"
#include "vantrel/geo_st/graph_transformer/training/initialisation.hpp"
#include "vantrel/geo_st/graph_transformer/training/optimizer.hpp"
#include "vantrel/geo_st/graph_transformer/training/supervised_step.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;
using P = GraphTransformerProfile;

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Where a gradient departs from the reference's bits: how many entries, the first of them (the
// size when none), and how many entries the reference moves at all.
struct BitDifferences {
  std::size_t differing = 0, first = 0, moved = 0;
};

BitDifferences bit_differences(std::span<const double> got, std::span<const double> expected) {
  BitDifferences out;
  out.first = expected.size();
  for (std::size_t k = 0; k < expected.size(); ++k) {
    if (!same_bits(got[k], expected[k])) {
      ++out.differing;
      out.first = std::min(out.first, k);
    }
    out.moved += expected[k] != 0.0 ? 1 : 0;
  }
  return out;
}

enum class Graph { Fixture, Ring, Path, Lonely };

CsrAdjacency graph_of(Graph kind, std::size_t nodes) {
  switch (kind) {
    case Graph::Fixture:
      return testing::gt_graph();
    case Graph::Ring:
      return row_normalize_adjacency(testing::symmetric_ring(nodes));
    case Graph::Path:
      return testing::one_way_path(nodes);
    case Graph::Lonely:
      // Node 0 feeds itself twice (two stored edges) and node 2; the others have no edges at all.
      return testing::graph_of(nodes, {{0, 0, 0.75}, {0, 0, -0.5}, {0, 2, 1.25}});
  }
  return {};
}

struct DenseCase {
  P profile;
  Graph graph;
  std::size_t nodes;
  std::uint64_t hidden, heads, horizons, rows, experts, order;
  double spread;  // the parameters' scale
  std::uint64_t origin;
  std::optional<std::uint64_t> environment = std::nullopt;
};

struct DenseFixture {
  TrainableGraphTransformerState state;
  CsrAdjacency graph;
  Rows history, targets;
  SupervisedStep step;

  explicit DenseFixture(const DenseCase& c) {
    PaperGraphTransformerConfig config = testing::profile_config(c.profile);
    config.hidden_size = c.hidden;
    config.attention_heads = c.heads;
    config.lookback = c.rows;
    config.experts = c.experts;
    config.graph_order = c.order;
    state = testing::gt_state(c.nodes, config, c.horizons, 11);
    for (double& v : state.parameters) v *= c.spread / 0.4;
    graph = graph_of(c.graph, c.nodes);
    testing::Noise noise(4);
    history.assign(c.origin + c.rows + c.horizons, std::vector<double>(c.nodes));
    for (auto& row : history) {
      for (double& v : row) v = noise.next();
    }
    targets.assign(c.horizons, std::vector<double>(c.nodes));
    for (std::size_t k = 0; k < c.horizons; ++k) {
      for (std::size_t i = 0; i < c.nodes; ++i) {
        targets[k][i] = history[c.origin + c.rows + k][i] - history[c.origin + c.rows - 1][i];
      }
    }
    step.profile = c.profile;
    step.window = std::span<const std::vector<double>>(history).subspan(c.origin, c.rows);
    step.adjacency = &graph;
    step.targets = targets;
    step.origin = c.origin;
    step.environment = c.environment;
    step.learning_rate = 0.01;
    step.weight_decay = 0.00001;
  }
};

const DenseCase dense_cases[] = {
    {P::GatedGraphTemporal, Graph::Fixture, 4, 4, 2, 3, 4, 2, 2, 0.4, 2},
    {P::GatedGraphTemporal, Graph::Ring, 5, 6, 4, 2, 5, 2, 2, 1.0, 7},    // slices of one and two units
    {P::GatedGraphTemporal, Graph::Lonely, 3, 2, 3, 1, 1, 2, 2, 0.8, 0},  // one row; a slice without units
    {P::GatedGraphTemporal, Graph::Path, 6, 5, 1, 4, 3, 2, 2, 0.05, 30},
    {P::GatedGraphTemporal, Graph::Fixture, 4, 1, 1, 2, 6, 2, 2, 2.5, 1},  // saturated gates
    {P::EfficientHighOrder, Graph::Fixture, 4, 4, 2, 3, 4, 2, 2, 0.4, 2},
    {P::EfficientHighOrder, Graph::Ring, 5, 6, 4, 2, 5, 2, 3, 1.0, 7},
    {P::EfficientHighOrder, Graph::Lonely, 3, 2, 3, 1, 1, 2, 1, 0.8, 0},
    {P::EfficientHighOrder, Graph::Path, 6, 5, 1, 4, 3, 2, 2, 0.05, 30},
    {P::EfficientHighOrder, Graph::Fixture, 4, 3, 3, 2, 2, 2, 0, 1.5, 1},  // no orders: the head reads the embedding
    {P::HeterogeneousMoe, Graph::Fixture, 4, 4, 2, 3, 4, 2, 2, 0.4, 2},
    {P::HeterogeneousMoe, Graph::Ring, 5, 6, 4, 2, 5, 3, 2, 1.0, 7},
    {P::HeterogeneousMoe, Graph::Lonely, 3, 2, 3, 1, 1, 1, 2, 0.8, 0},  // unreachable pairs; one expert
    {P::HeterogeneousMoe, Graph::Path, 6, 5, 1, 4, 3, 2, 2, 0.05, 30},
    {P::SpatialShiftGraphonMoe, Graph::Fixture, 4, 4, 2, 3, 4, 2, 2, 0.4, 2},
    {P::SpatialShiftGraphonMoe, Graph::Ring, 5, 6, 4, 2, 5, 3, 2, 1.0, 7},
    {P::SpatialShiftGraphonMoe, Graph::Lonely, 3, 2, 3, 1, 1, 1, 2, 0.8, 0},
    {P::SpatialShiftGraphonMoe, Graph::Path, 6, 5, 1, 4, 3, 2, 2, 0.05, 30},
    {P::SpatialShiftGraphonMoe, Graph::Fixture, 4, 4, 2, 3, 4, 3, 2, 0.4, 2, 1},  // an environment held out
    {P::SpatialShiftGraphonMoe, Graph::Ring, 5, 6, 3, 2, 5, 2, 2, 1.0, 7, 0},
};

// Loss and every parameter's gradient, bit for bit, over odd shapes and graphs.
TEST(DenseSupervisedStep, LossAndGradientEqualTheTapesBitForBit) {
  for (const DenseCase& c : dense_cases) {
    const DenseFixture f(c);
    const auto [loss, expected] = tape_supervised_gradient(f.state, f.step);
    const std::optional<DenseStepResult> dense = dense_supervised_gradient(f.state, f.step);
    ASSERT_TRUE(dense.has_value()) << int(c.profile);
    EXPECT_TRUE(same_bits(dense->loss, loss)) << int(c.profile) << ": " << dense->loss << " " << loss;
    ASSERT_EQ(dense->gradient.size(), expected.size());
    const auto [differing, first, moved] = bit_differences(dense->gradient, expected);
    EXPECT_EQ(differing, 0u) << "profile " << int(c.profile) << ", " << c.nodes << " nodes, hidden " << c.hidden
                             << ": first at " << first << " ("
                             << (first < expected.size() ? dense->gradient[first] : 0.0) << " against "
                             << (first < expected.size() ? expected[first] : 0.0) << ")";
    EXPECT_GT(moved, 0u);
  }
}

// Windows wide enough that every parallel loop of the dense pass splits: one thread, eight threads
// and the tape agree bit for bit.
TEST(DenseSupervisedStep, WideWindowsOnOneAndEightThreadsEqualTheTape) {
  for (const P profile : {P::HeterogeneousMoe, P::EfficientHighOrder, P::GatedGraphTemporal, P::SpatialShiftGraphonMoe}) {
    const DenseFixture f(DenseCase{profile, Graph::Ring, 36, 16, 4, 2, 8, 2, 2, 0.3, 3});
    const auto [loss, expected] = tape_supervised_gradient(f.state, f.step);
    for (const int threads : {1, 8}) {
      const std::optional<DenseStepResult> dense =
          testing::in_arena(threads, [&] { return dense_supervised_gradient(f.state, f.step); });
      ASSERT_TRUE(dense.has_value());
      EXPECT_TRUE(same_bits(dense->loss, loss)) << int(profile) << " on " << threads;
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dense->gradient.begin(), dense->gradient.end(),
                             same_bits))
          << int(profile) << " on " << threads;
    }
  }
}

// A window whose pass overflows: the dense pass declines it, and the step records the tape as
// before (the same bits, NaNs included).
TEST(DenseSupervisedStep, AnOverflowingWindowTakesTheTape) {
  for (const P profile : {P::HeterogeneousMoe, P::EfficientHighOrder, P::GatedGraphTemporal, P::SpatialShiftGraphonMoe}) {
    DenseFixture f(DenseCase{profile, Graph::Fixture, 4, 4, 2, 2, 3, 2, 2, 1e155, 1});
    EXPECT_FALSE(dense_supervised_gradient(f.state, f.step).has_value()) << int(profile);
    const auto [loss, gradient] = tape_supervised_gradient(f.state, f.step);
    TrainableGraphTransformerState expected = f.state;
    adamw_step(expected, gradient, testing::cpu(), f.step.learning_rate, f.step.weight_decay);
    TrainableGraphTransformerState trained = f.state;
    EXPECT_TRUE(same_bits(supervised_train_step(trained, f.step, testing::cpu()), loss)) << int(profile);
    EXPECT_TRUE(std::equal(trained.parameters.begin(), trained.parameters.end(), expected.parameters.begin(),
                           expected.parameters.end(), same_bits))
        << int(profile);
    EXPECT_EQ(trained.steps, expected.steps);
  }
}

struct LongShortCase {
  Graph graph;
  std::size_t nodes;
  std::uint64_t hidden, heads, horizons, lookback, recent, periodicity, short_lag;
  double spread;
  bool phases;  // time of day given, else the rows' places in the period
  bool masks;   // unobserved, imputed, unowned and weighted cells
};

// The long-short fusion profile's samples: loss and gradient bit for bit, with no periodic view,
// one or two, patches of one and two rows, recent windows shorter than, equal to and (clipped)
// longer than the lookback.
TEST(DenseSupervisedStep, LongShortFusionSamplesEqualTheirTapesBitForBit) {
  for (const LongShortCase& c : {
           LongShortCase{Graph::Fixture, 4, 4, 2, 3, 4, 3, 24, 0, 0.4, true, false},  // lags past the history
           LongShortCase{Graph::Ring, 5, 3, 1, 2, 6, 4, 3, 1, 1.0, false, true},       // both periodic views
           LongShortCase{Graph::Lonely, 3, 2, 2, 1, 8, 8, 48, 1, 0.8, true, true},     // patches of two rows
           LongShortCase{Graph::Path, 6, 5, 5, 2, 5, 9, 4, 0, 0.1, false, false},      // recent clipped to 5
       }) {
    PaperGraphTransformerConfig config = testing::profile_config(P::LongShortFusion);
    config.hidden_size = c.hidden;
    config.attention_heads = c.heads;
    config.lookback = c.lookback;
    config.recent_window = c.recent;
    config.periodicity = c.periodicity;
    TrainableGraphTransformerState state = testing::gt_state(c.nodes, config, c.horizons, 13);
    for (double& v : state.parameters) v *= c.spread / 0.4;
    state.periodic_short_lag = c.short_lag;
    const CsrAdjacency graph = graph_of(c.graph, c.nodes);
    const std::size_t rows = c.lookback + c.horizons + 5;
    testing::Noise noise(8);
    Rows history(rows, std::vector<double>(c.nodes));
    for (auto& row : history) {
      for (double& v : row) v = noise.next();
    }
    GraphTemporalFrame frame = testing::frame_of(history, testing::gt_graph(), c.horizons);
    if (c.masks) {
      frame.target_mask = std::vector<std::vector<bool>>(rows, std::vector<bool>(c.nodes, true));
      (*frame.target_mask)[c.lookback + 1][1] = false;
      frame.imputed_mask = std::vector<std::vector<bool>>(rows, std::vector<bool>(c.nodes, false));
      (*frame.imputed_mask)[c.lookback + 2][0] = true;
      frame.owner_mask = std::vector<bool>(c.nodes, true);
      frame.owner_mask->back() = false;
      frame.target_weights = Rows(rows, std::vector<double>(c.nodes, 1.5));
      (*frame.target_weights)[c.lookback + 1][2] = 0.25;
    }
    Rows phases(rows, std::vector<double>(c.nodes));
    for (std::size_t t = 0; t < rows; ++t) {
      for (std::size_t i = 0; i < c.nodes; ++i) phases[t][i] = double((3 * t + i) % 7) / 7.0;
    }
    std::vector<std::uint64_t> origins(rows - c.lookback - c.horizons + 1);
    std::iota(origins.begin(), origins.end(), std::uint64_t{0});
    LsttnSampleContext context;
    context.lookback = c.lookback;
    context.origins = origins;
    context.state = &state;
    context.history = history;
    context.adjacency = &graph;
    context.targets = history;
    context.frame = &frame;
    if (c.phases) context.time_of_day = std::span<const std::vector<double>>(phases);
    for (const std::uint64_t origin : {std::uint64_t{0}, std::uint64_t{origins.size() - 1}}) {
      const LsttnGradient tape = lsttn_sample_gradient_on_tape(context, origin);
      const std::optional<LsttnGradient> computed = dense_lsttn_sample_gradient(context, origin);
      ASSERT_TRUE(computed.has_value());
      const LsttnGradient& dense = *computed;
      EXPECT_EQ(lsttn_sample_gradient(context, origin).gradient, dense.gradient);
      EXPECT_TRUE(same_bits(dense.loss, tape.loss)) << c.nodes << ": " << dense.loss << " " << tape.loss;
      const auto [differing, first, moved] = bit_differences(dense.gradient, tape.gradient);
      const GraphTransformerParameterLayout e = state_parameter_layout(state);
      std::size_t block = 0;
      while (block + 1 < 46 && e[block + 1] <= first) ++block;
      EXPECT_EQ(differing, 0u) << c.nodes << " nodes, hidden " << c.hidden << ", origin " << origin
                               << ": first at " << first << " (block " << block << ", "
                               << (first < tape.gradient.size() ? dense.gradient[first] : 0.0) << " against "
                               << (first < tape.gradient.size() ? tape.gradient[first] : 0.0) << ")";
      EXPECT_GT(moved, 0u);
    }
  }
}

}  // namespace
}  // namespace vantrel::geo_st
