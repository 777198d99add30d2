#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/graph_regularization.hpp"
#include "vantrel/core/tree/node.hpp"

namespace vantrel::core {
namespace {

using testing::invalid_input_message;
using testing::kNaN;

TEST(CsrGraphTest, BuildChecksInOrder) {
  using V = std::vector<std::size_t>;
  using W = std::vector<double>;
  struct Case {
    std::size_t n;
    V indptr, indices;
    W weights;
    std::string message;
  };
  const std::vector<Case> cases = {
      {2, {0, 1, 1}, {1}, {0.5}, "<no error>"},
      {0, {0}, {}, {}, "graph must contain at least one node"},
      {2, {0, 1}, {1}, {0.5}, "CSR indptr length must equal node_count + 1"},
      {2, {0, 2, 1}, {0, 1}, {1, 1}, "CSR indptr must start at 0 and end at edge count"},
      {2, {0, 1, 1}, {1}, {0.5, 1}, "CSR indices and weights must have the same length"},
      {3, {0, 2, 1, 2}, {0, 1}, {1, 1}, "CSR indptr must be non-decreasing"},
      {2, {0, 1, 1}, {2}, {0.5}, "CSR edge index out of node range"},
      {2, {0, 1, 1}, {1}, {-0.5}, "CSR weights must be finite and non-negative"},
      {2, {0, 1, 1}, {1}, {kNaN}, "CSR weights must be finite and non-negative"},
      {2, {0, 1, 1}, {1}, {-0.0}, "<no error>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { build_csr_graph(c.n, c.indptr, c.indices, c.weights); }), c.message);
  }
}

TEST(CsrGraphTest, FromEdgesDropsZeroWeightsAndSortsTargets) {
  const CsrGraph g = csr_graph_from_edges(2, {{0, 1, 0.0}, {1, 0, 2.0}});
  EXPECT_EQ(g.indptr, (std::vector<std::size_t>{0, 0, 1}));
  EXPECT_EQ(g.indices, (std::vector<std::size_t>{0}));
  const CsrGraph sorted = csr_graph_from_edges(3, {{0, 2, 1.0}, {0, 1, 2.0}, {0, 2, 3.0}});
  EXPECT_EQ(sorted.indices, (std::vector<std::size_t>{1, 2, 2}));
  EXPECT_EQ(sorted.weights, (std::vector<double>{2.0, 1.0, 3.0}));
  EXPECT_EQ(invalid_input_message([] { csr_graph_from_edges(2, {{0, 2, 1.0}}); }),
            "graph edges must reference valid nodes with finite non-negative weights");
  EXPECT_EQ(invalid_input_message([] { csr_graph_row(csr_graph_from_edges(2, {}), 2); }), "node index out of graph range");
  const auto row = csr_graph_row(sorted, 0);
  EXPECT_EQ(row.indices.size(), 3u);
}

TEST(GraphPenaltyTest, PenaltyAndRefusals) {
  const GraphSplitRegularization reg{csr_graph_from_edges(2, {{0, 1, 1.0}}), 2.0};
  EXPECT_EQ(graph_split_penalty(reg, std::vector<double>{1, 3}), 4.0);
  EXPECT_EQ(try_graph_split_penalty(reg, std::vector<double>{1, 3}), 4.0);
  EXPECT_EQ(invalid_input_message([&] { graph_split_penalty(reg, std::vector<double>{1, 3, 4}); }),
            "graph split regularization node_count 2 must match training row count 3");
  GraphSplitRegularization negative = reg;
  negative.lambda = -1;
  EXPECT_EQ(invalid_input_message([&] { graph_split_penalty(negative, std::vector<double>{1, 3}); }),
            "graph split regularization lambda must be finite and non-negative");
  EXPECT_EQ(invalid_input_message([&] { graph_split_penalty(reg, std::vector<double>{1, kNaN}); }),
            "graph values must be finite");
  EXPECT_FALSE(try_graph_split_penalty(reg, std::vector<double>{1, kNaN}).has_value());
  EXPECT_FALSE(try_graph_split_penalty(negative, std::vector<double>{1, 3}).has_value());
  GraphSplitRegularization zero = reg;
  zero.lambda = 0.0;
  EXPECT_EQ(graph_split_penalty(zero, std::vector<double>{1, kNaN}), 0.0);
  // A graph read back unchecked from a file is refused, not walked out of bounds.
  GraphSplitRegularization broken{CsrGraph{2, {0, 5, 1}, {1}, {1.0}}, 1.0};
  EXPECT_FALSE(try_graph_split_penalty(broken, std::vector<double>{1, 2}).has_value());
}

TEST(GraphSmoothingTest, JacobiSteps) {
  const auto g = attach_graph_weight_sums(csr_graph_from_edges(2, {{0, 1, 1.0}}));
  EXPECT_EQ(g.degrees, (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(smooth_graph_values(std::vector<double>{1, 3}, g, 1.0, 1, "cpu"), (std::vector<double>{2, 3}));
  // Two passes: x0 = (1*3 + 1) / 2 again, node 1 keeps 3.
  EXPECT_EQ(smooth_graph_values(std::vector<double>{1, 3}, g, 1.0, 2, "cpu"), (std::vector<double>{2, 3}));
  EXPECT_EQ(smooth_graph_values(std::vector<double>{1, 3}, g, 0.0, 5, "cpu"), (std::vector<double>{1, 3}));
  EXPECT_EQ(smooth_graph_values(std::vector<double>{1, 3}, g, 1.0, 0, "cpu"), (std::vector<double>{1, 3}));
  EXPECT_EQ(invalid_input_message([&] { smooth_graph_values(std::vector<double>{1}, g, 1.0, 1, "cpu"); }),
            "graph value count must match node_count");
  EXPECT_EQ(invalid_input_message([&] { smooth_graph_values(std::vector<double>{1, kNaN}, g, 1.0, 1, "cpu"); }),
            "graph values must be finite");
  EXPECT_EQ(invalid_input_message([&] { smooth_graph_values(std::vector<double>{1, 3}, g, -1.0, 1, "cpu"); }),
            "graph smoothing lambda must be finite and non-negative");
  EXPECT_EQ(graph_laplacian_energy(g, std::vector<double>{1, 3}), 2.0);
}

TEST(GraphSmoothingTest, LeafSmoothingOverTheRowGraph) {
  // Rows 0,1 reach the left leaf, rows 2,3 the right one; edges 1 -> 2 and 2 -> 1 join the leaves.
  const Dataset d = dataset_from_values(4, 1, {0, 1, 2, 3});
  Tree tree{make_branch(Split::Axis{0, 1.5, false}, make_leaf(0.0), make_leaf(4.0))};
  const CsrGraph rows = csr_graph_from_edges(4, {{1, 2, 1.0}, {2, 1, 1.0}, {0, 1, 5.0}});
  apply_graph_leaf_smoothing(tree, d, build_graph_leaf_smoothing(rows, 1, 1.0), "cpu");
  const auto& branch = *tree.root.as<Node::Branch>();
  // Leaf graph: 0 <-> 1 with weight 1 each way; one Jacobi pass: (1*4 + 0)/2 = 2, (1*0 + 4)/2 = 2.
  EXPECT_EQ(branch.left->as<Node::Leaf>()->value, 2.0);
  EXPECT_EQ(branch.right->as<Node::Leaf>()->value, 2.0);

  Tree single{make_leaf(7.0)};
  apply_graph_leaf_smoothing(single, d, build_graph_leaf_smoothing(rows, 3, 1.0), "cpu");
  EXPECT_EQ(single.root.as<Node::Leaf>()->value, 7.0);

  EXPECT_EQ(invalid_input_message([&] {
              apply_graph_leaf_smoothing(tree, dataset_from_values(3, 1, {0, 1, 2}),
                                         build_graph_leaf_smoothing(rows, 1, 1.0), "cpu");
            }),
            "graph leaf smoothing node_count 4 must match training row count 3");
  EXPECT_EQ(invalid_input_message([&] { build_graph_leaf_smoothing(rows, 1, kNaN); }),
            "graph leaf smoothing lambda must be finite and non-negative");
  EXPECT_EQ(invalid_input_message([&] { validate_graph_leaf_smoothing(GraphLeafSmoothing{rows, -1.0, 1}, 4); }),
            "graph leaf smoothing lambda must be finite and non-negative");
}

}  // namespace
}  // namespace vantrel::core
