// The heterogeneous mixture-of-experts profile against its definition written out, its routing
// lists, and the worked example of a one-row window with a single expert.

#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_profiles.hpp"
#include "graph_transformer/gt_reference_profiles.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;
using P = GraphTransformerProfile;

Rows routing_values(const GraphTransformerForwardOutput& out) {
  Rows rows;
  for (const auto& list : out.routing) {
    std::vector<double> row;
    for (const std::uint64_t k : list) row.push_back(out.tape.value(k));
    rows.push_back(row);
  }
  return rows;
}

TEST(HeterogeneousMoeForward, EqualsThePassWrittenOut) {
  struct Case {
    std::size_t rows;
    std::uint64_t experts;
    std::uint64_t heads;
    CsrAdjacency graph;
  };
  // The fixture graph leaves pairs unreachable (node 3 has no out-edges): they use the last bias.
  const std::vector<Case> cases = {{4, 2, 2, testing::gt_graph()},
                                   {3, 3, 1, testing::gt_graph()},
                                   {5, 1, 4, testing::symmetric_ring(4)},
                                   {4, 2, 2, CsrAdjacency{{0, 0, 0, 0, 0}, {}, {}}}};
  for (const Case& c : cases) {
    PaperGraphTransformerConfig config = testing::profile_config(P::HeterogeneousMoe);
    config.experts = c.experts;
    config.attention_heads = c.heads;
    const TrainableGraphTransformerState state = testing::gt_state(4, config, 3);
    const Rows window = testing::fixture_window(c.rows);
    testing::ProfilePass pass;
    pass.profile = P::HeterogeneousMoe;
    pass.origin = 9;
    const GraphTransformerForwardOutput out = testing::run_pass(state, window, c.graph, pass);
    const testing::HeterogeneousReference reference =
        testing::reference_heterogeneous(testing::ReferencePass{state, window, 9, c.graph});
    EXPECT_EQ(testing::prediction_values(out), reference.predictions) << c.rows << " rows";
    EXPECT_EQ(testing::node_state_values(out), reference.z);
    // Two lists per node, temporal first, each of `experts` probabilities.
    EXPECT_EQ(routing_values(out), reference.routing);
    ASSERT_EQ(out.routing.size(), 8u);
    for (const auto& list : out.routing) EXPECT_EQ(list.size(), c.experts);
  }
}

// One row: every causal attention has one key, so its output is the value projection; one expert:
// both routers give 1 and the forecast is the mean of the two experts' outputs.
TEST(HeterogeneousMoeForward, OneRowAndOneExpert) {
  PaperGraphTransformerConfig config = testing::profile_config(P::HeterogeneousMoe);
  config.experts = 1;
  const TrainableGraphTransformerState state = testing::gt_state(4, config, 3);
  const GraphTransformerParameterLayout e = state_parameter_layout(state);
  const Rows window = testing::fixture_window(1);
  const CsrAdjacency graph = testing::gt_graph();
  testing::ProfilePass pass;
  pass.profile = P::HeterogeneousMoe;
  const GraphTransformerForwardOutput out = testing::run_pass(state, window, graph, pass);
  for (const auto& list : routing_values(out)) EXPECT_EQ(list, std::vector<double>{1.0});

  // With the spatial stages' value projections zeroed, every spatial output is its bias, so the
  // temporal state of the last stage is the value projection of the stage's input.
  TrainableGraphTransformerState quiet = state;
  const testing::ReferencePass reference{quiet, window, 0, graph};
  const std::uint64_t o = 4 * 5;
  for (std::uint64_t s = 0; s < 3; ++s) {
    for (std::uint64_t k = 0; k < o; ++k) quiet.parameters[e[10] + s * o + k] = 0.0;
  }
  const GraphTransformerForwardOutput q = testing::run_pass(quiet, window, graph, pass);
  const Rows z = testing::node_state_values(q);
  // Rebuild the stage inputs: x_{s+1} = value_s(x_s) + 0 (spatial outputs are all zero).
  const std::vector<Rows> embedded = reference.embedded();
  for (std::size_t i = 0; i < 4; ++i) {
    std::vector<double> x = embedded[0][i];
    for (std::uint64_t s = 0; s < 2; ++s) {
      const std::vector<double> v = reference.affine(e[7] + s * o, x);
      for (std::size_t u = 0; u < 4; ++u) x[u] = v[u] + 0.0;
    }
    const std::vector<double> temporal = reference.affine(e[7] + 2 * o, x);
    for (std::size_t u = 0; u < 4; ++u) EXPECT_EQ(z[i][u], temporal[u] + 0.0) << i;
    for (std::size_t k = 0; k < 3; ++k) {
      const double yt = reference.row(e[15] + 5 * k, temporal);
      const double ys = reference.row(e[14] + 5 * k, std::vector<double>(4, 0.0));
      EXPECT_EQ(testing::prediction_values(q)[i][k], 0.5 * (1.0 * yt + 1.0 * ys));
    }
  }
}

}  // namespace
}  // namespace vantrel::geo_st
