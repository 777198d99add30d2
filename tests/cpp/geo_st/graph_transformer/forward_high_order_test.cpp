// The efficient high-order profile against its definition written out, and its normalised
// linear attention on hand-made rows.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_profiles.hpp"
#include "graph_transformer/gt_reference_profiles.hpp"
#include "graph_transformer/linear_attention.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;
using P = GraphTransformerProfile;

std::vector<std::uint64_t> constants(ScalarTape& tape, const std::vector<double>& values) {
  std::vector<std::uint64_t> out;
  for (const double v : values) out.push_back(tape_constant(tape, v));
  return out;
}

std::vector<double> values_of(const ScalarTape& tape, const std::vector<std::uint64_t>& nodes) {
  std::vector<double> out;
  for (const std::uint64_t k : nodes) out.push_back(tape.value(k));
  return out;
}

TEST(LinearAttention, OneKeyRowZeroQueryAndOrthogonalKeys) {
  struct Case {
    std::vector<double> query;
    Rows keys;
    Rows values;
    std::vector<double> anchor;
    std::vector<double> expected;
  };
  // One key k and value v: (s + (q^.k^) v) / (1 + q^.k^); here q^.k^ = 0.6.
  const double c = 0.6;
  const std::vector<Case> cases = {
      {{3.0, 4.0}, {{1.0, 0.0}}, {{2.0, -1.0}}, {0.5, 0.25}, {(0.5 + c * 2.0) / (1 + c), (0.25 - c) / (1 + c)}},
      // A zero query (the 1e-12 floor keeps it finite) and a query orthogonal to every key return the anchor.
      {{0.0, 0.0}, {{1.0, 2.0}, {-3.0, 0.5}}, {{7.0, 8.0}, {9.0, 1.0}}, {0.5, -0.25}, {0.5, -0.25}},
      {{0.0, 2.0}, {{1.0, 0.0}, {-3.0, 0.0}}, {{7.0, 8.0}, {9.0, 1.0}}, {0.5, -0.25}, {0.5, -0.25}},
  };
  for (const Case& k : cases) {
    ScalarTape tape;
    const auto q = constants(tape, k.query);
    std::vector<std::vector<std::uint64_t>> keys, values;
    for (const auto& row : k.keys) keys.push_back(constants(tape, row));
    for (const auto& row : k.values) values.push_back(constants(tape, row));
    const auto anchor = constants(tape, k.anchor);
    const LinearAttentionState state = linear_attention_state(tape, keys, values);
    EXPECT_EQ(state.count, k.keys.size());
    const std::vector<double> out = values_of(tape, linear_attention_readout(tape, q, state, anchor));
    ASSERT_EQ(out.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(out[i], k.expected[i], 1e-12);
    EXPECT_EQ(out, testing::reference_linear_attention(k.query, k.keys, k.values, k.anchor));
  }
}

TEST(EfficientHighOrderForward, EqualsThePassWrittenOut) {
  struct Case {
    std::uint64_t order;
    std::uint64_t heads;
    CsrAdjacency graph;
  };
  // Order 1 is z = E + A(0) * affine_0(E); order 4 reaches the weights 1.0, 0.01, 0.001 and
  // 0.001; a graph without edges leaves only the temporal state in the inputs of later orders.
  const std::vector<Case> cases = {{1, 2, testing::gt_graph()},
                                   {2, 2, testing::gt_graph()},
                                   {4, 4, testing::gt_graph()},
                                   {3, 1, CsrAdjacency{{0, 0, 0, 0, 0}, {}, {}}}};
  for (const Case& c : cases) {
    PaperGraphTransformerConfig config = testing::profile_config(P::EfficientHighOrder);
    config.graph_order = c.order;
    config.attention_heads = c.heads;
    const TrainableGraphTransformerState state = testing::gt_state(4, config, 3);
    const Rows window = testing::fixture_window(4);
    testing::ProfilePass pass;
    pass.profile = P::EfficientHighOrder;
    pass.origin = 2;
    EXPECT_EQ(testing::prediction_values(testing::run_pass(state, window, c.graph, pass)),
              testing::reference_high_order(testing::ReferencePass{state, window, 2, c.graph}))
        << "order " << c.order;
  }
}

}  // namespace
}  // namespace vantrel::geo_st
