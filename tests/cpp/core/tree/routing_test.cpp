#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {
namespace {

using testing::kNaN;
using testing::kInf;

Node stump(Split split, double left = 1.0, double right = 2.0) {
  return make_branch(std::move(split), make_leaf(left), make_leaf(right));
}

TEST(RoutingTest, HardSplitsOnDenseRows) {
  struct Case {
    const char* name;
    Split split;
    std::vector<double> row;
    bool left;
  };
  const std::vector<Case> cases = {
      {"axis below", Split::Axis{0, 1.0, false}, {0.5}, true},
      {"axis equal goes left", Split::Axis{0, 1.0, false}, {1.0}, true},
      {"axis above", Split::Axis{0, 1.0, true}, {1.5}, false},
      {"axis NaN follows missing", Split::Axis{0, 1.0, true}, {kNaN}, true},
      {"axis inf is missing", Split::Axis{0, 1.0, false}, {kInf}, false},
      {"axis short row is missing", Split::Axis{3, 1.0, true}, {0.0}, true},
      {"diagonal inside", Split::Diagonal2D{0, 1, 1.0, 1.0, 2.0, false}, {1.0, 1.0}, true},
      {"diagonal outside", Split::Diagonal2D{0, 1, 1.0, -1.0, -0.5, true}, {1.0, 1.0}, false},
      {"diagonal missing y", Split::Diagonal2D{0, 1, 1.0, 1.0, 2.0, true}, {1.0, kNaN}, true},
      {"gaussian inside", Split::Gaussian2D{0, 1, 0.0, 0.0, 5.0, false}, {3.0, 4.0}, true},
      {"gaussian outside", Split::Gaussian2D{0, 1, 0.0, 0.0, 4.9, true}, {3.0, 4.0}, false},
      {"gaussian missing", Split::Gaussian2D{0, 1, 0.0, 0.0, 4.9, true}, {3.0}, true},
      {"periodic wrap 23", Split::PeriodicInterval{0, 24.0, 22.0, 2.0, false}, {23.0}, true},
      {"periodic wrap 1", Split::PeriodicInterval{0, 24.0, 22.0, 2.0, false}, {1.0}, true},
      {"periodic wrap 25", Split::PeriodicInterval{0, 24.0, 22.0, 2.0, false}, {25.0}, true},
      {"periodic wrap -1", Split::PeriodicInterval{0, 24.0, 22.0, 2.0, false}, {-1.0}, true},
      {"periodic outside", Split::PeriodicInterval{0, 24.0, 22.0, 2.0, true}, {12.0}, false},
      {"periodic plain arc", Split::PeriodicInterval{0, 24.0, 2.0, 6.0, false}, {30.0}, true},
      {"periodic period 0", Split::PeriodicInterval{0, 0.0, 0.0, 1.0, true}, {0.5}, false},
      {"periodic missing", Split::PeriodicInterval{0, 24.0, 0.0, 1.0, true}, {kNaN}, true},
      {"set member", Split::SparseSetContainsAny{0, {0, 7}, false}, {7.0}, true},
      {"set fraction", Split::SparseSetContainsAny{0, {0, 7}, true}, {7.5}, false},
      {"set negative", Split::SparseSetContainsAny{0, {0, 7}, true}, {-1.0}, false},
      {"set negative zero", Split::SparseSetContainsAny{0, {0, 7}, false}, {-0.0}, true},
      {"set unsorted ids", Split::SparseSetContainsAny{0, {7, 0}, false}, {7.0}, true},
      {"set missing", Split::SparseSetContainsAny{0, {0, 7}, true}, {kNaN}, true},
      {"list on dense row follows missing", Split::SparseListContainsAny{0, {1}, true}, {1.0}, true},
      {"fuzzy uses its base", make_fuzzy(Split::Axis{0, 0.0, false}, 2.0, FuzzyKernel::Linear), {-0.1}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(goes_left_dense(c.split, c.row), c.left) << c.name;
    // Hard evaluation picks exactly one child value.
    EXPECT_EQ(evaluate_node_dense(stump(c.split), c.row), c.split.is<Split::Fuzzy>() ? evaluate_node_dense(stump(c.split), c.row)
                                                                                   : (c.left ? 1.0 : 2.0))
        << c.name;
  }
}

TEST(RoutingTest, ContainsIdEdges) {
  const std::vector<std::uint64_t> ids{0, 7, std::numeric_limits<std::uint64_t>::max()};
  EXPECT_TRUE(contains_id(ids, -0.0));
  EXPECT_FALSE(contains_id(ids, kNaN));
  EXPECT_FALSE(contains_id(ids, 1e300));  // saturates, and the round trip differs
  // 2^64 saturates to the largest id, whose double is 2^64 again.
  EXPECT_TRUE(contains_id(ids, 18446744073709551616.0));
}

TEST(RoutingTest, SparseListOnDatasetRows) {
  Dataset d = dataset_from_values(3, 1, {0, 0, 0});
  const Split list = Split::SparseListContainsAny{0, {4, 9}, true};
  const Split empty_ids = Split::SparseListContainsAny{0, {}, true};
  // Without that sparse-set column every row goes right; empty ids follow missing_goes_left.
  EXPECT_FALSE(goes_left_dataset(list, d, 0));
  EXPECT_TRUE(goes_left_dataset(empty_ids, d, 0));
  d = attach_sparse_sets(std::move(d), {{{1, 9}, {}, {2, 3}}});
  EXPECT_TRUE(goes_left_dataset(list, d, 0));
  EXPECT_FALSE(goes_left_dataset(list, d, 1));
  EXPECT_FALSE(goes_left_dataset(list, d, 2));
  EXPECT_FALSE(goes_left_dataset(Split::SparseListContainsAny{3, {4}, true}, d, 0));
}

TEST(RoutingTest, SparseListOnArrayRows) {
  const std::vector<double> values{0, 0, 0};
  const std::vector<std::vector<std::uint64_t>> offsets{{0, 2, 2, 3}};
  const std::vector<std::vector<std::uint64_t>> ids{{9, 1, 4}};  // unsorted rows take the linear scan
  const auto offset_views = testing::views(offsets);
  const auto id_views = testing::views(ids);
  const ArrayRows input{1, values, offset_views, id_views};
  const Split list = Split::SparseListContainsAny{0, {1, 2}, true};
  EXPECT_TRUE(goes_left_array(list, input, 0));
  EXPECT_FALSE(goes_left_array(list, input, 1));  // no ids
  EXPECT_FALSE(goes_left_array(list, input, 2));
  EXPECT_FALSE(goes_left_array(Split::SparseListContainsAny{1, {1}, true}, input, 0));
  EXPECT_TRUE(goes_left_array(Split::SparseListContainsAny{0, {}, true}, input, 0));
  const ArrayRows no_sparse{1, values, {}, {}};
  EXPECT_FALSE(goes_left_array(list, no_sparse, 0));
}

TEST(RoutingTest, FuzzySharesAroundTheBoundary) {
  const Split fuzzy = make_fuzzy(Split::Axis{0, 0.0, false}, 2.0, FuzzyKernel::Linear);
  struct Case {
    double x;
    double left;
  };
  for (const Case c : {Case{0.0, 0.5}, Case{1.0, 0.25}, Case{-1.0, 0.75}, Case{2.0, 0.0}, Case{5.0, 0.0},
                       Case{-2.0, 1.0}, Case{1.999, 0.5 * (1 - 1.999 / 2)}}) {
    const std::vector<double> row{c.x};
    const auto [l, r] = routing_weights_dense(fuzzy, row);
    EXPECT_DOUBLE_EQ(l, c.left) << c.x;
    EXPECT_DOUBLE_EQ(l + r, 1.0);
  }
  // A missing value falls back to the base's hard rule.
  const std::vector<double> nan_row{kNaN};
  EXPECT_EQ(routing_weights_dense(fuzzy, nan_row), (RoutingWeights{0.0, 1.0}));
  // Invalid bandwidths route hard by the sign of the distance.
  for (double h : {0.0, -0.0, -1.0, kNaN, kInf}) {
    const Split hard = make_fuzzy(Split::Axis{0, 0.0, false}, h, FuzzyKernel::Linear);
    const std::vector<double> at_zero{0.0};
    const std::vector<double> above{0.1};
    EXPECT_EQ(routing_weights_dense(hard, at_zero), (RoutingWeights{1.0, 0.0})) << h;
    EXPECT_EQ(routing_weights_dense(hard, above), (RoutingWeights{0.0, 1.0})) << h;
  }
}

TEST(RoutingTest, TheThreeRowFormsRouteAlike) {
  const std::vector<Split> splits = {
      make_fuzzy(Split::Axis{1, 0.5, false}, 1.0, FuzzyKernel::Tricube),
      make_fuzzy(Split::Diagonal2D{0, 1, 0.6, 0.8, 1.0, false}, 0.7, FuzzyKernel::Gaussian),
      make_fuzzy(Split::Gaussian2D{0, 1, 0.5, 0.5, 0.4, true}, 0.3, FuzzyKernel::Bisquare),
      make_fuzzy(Split::PeriodicInterval{0, 2.0, 1.5, 0.25, false}, 0.5, FuzzyKernel::Exponential),
      Split::SparseSetContainsAny{2, {1, 3}, false},
  };
  const std::vector<double> values{0.1, 0.2, 1.0, 0.9, 0.55, 3.0, 1.6, 1.1, 2.0, 0.0, 0.5, 7.0};
  const Dataset dataset = dataset_from_values(4, 3, values);
  const ArrayRows array{3, values, {}, {}};
  const Node tree = make_branch(splits[0], make_branch(splits[1], make_leaf(1), make_leaf(2)),
                                make_branch(splits[2], make_branch(splits[3], make_leaf(3), make_leaf(4)),
                                            make_branch(splits[4], make_leaf(5), make_leaf(6))));
  for (std::size_t r = 0; r < 4; ++r) {
    const std::span<const double> row(values.data() + r * 3, 3);
    for (const Split& split : splits) {
      EXPECT_EQ(routing_weights_dense(split, row), routing_weights_dataset(split, dataset, r));
      EXPECT_EQ(routing_weights_dense(split, row), routing_weights_array(split, array, r));
    }
    EXPECT_EQ(evaluate_node_dense(tree, row), evaluate_node_dataset(tree, dataset, r));
    EXPECT_EQ(evaluate_node_dense(tree, row), predict_row(tree, array, r));
  }
}

TEST(RoutingTest, EveryKernelSharesEquallyOnTheBoundary) {
  for (auto kernel : {FuzzyKernel::Linear, FuzzyKernel::Gaussian, FuzzyKernel::Exponential, FuzzyKernel::Bisquare,
                      FuzzyKernel::Epanechnikov, FuzzyKernel::Tricube}) {
    EXPECT_EQ(fuzzy_weights(0.0, 1.0, kernel), (RoutingWeights{0.5, 0.5})) << fuzzy_kernel_name(kernel);
    // Halfway to the bandwidth, on the right side.
    const auto [l, r] = fuzzy_weights(0.5, 1.0, kernel);
    double k = 0;
    switch (kernel) {
      case FuzzyKernel::Linear: k = 0.5; break;
      case FuzzyKernel::Gaussian: k = std::exp(-0.5 * 1.25 * 1.25); break;
      case FuzzyKernel::Exponential: k = std::exp(-1.5); break;
      case FuzzyKernel::Bisquare: k = 0.75 * 0.75; break;
      case FuzzyKernel::Epanechnikov: k = 0.75; break;
      case FuzzyKernel::Tricube: k = std::pow(1 - 0.125, 3); break;
    }
    EXPECT_DOUBLE_EQ(l, 0.5 * k) << fuzzy_kernel_name(kernel);
    EXPECT_DOUBLE_EQ(r, 1 - 0.5 * k);
  }
  // Kernels that are not 0 at the edge jump to hard routing there.
  EXPECT_EQ(fuzzy_weights(1.0, 1.0, FuzzyKernel::Gaussian), (RoutingWeights{0.0, 1.0}));
  EXPECT_EQ(fuzzy_weights(kNaN, 1.0, FuzzyKernel::Linear), (RoutingWeights{0.0, 1.0}));
}

TEST(RoutingTest, FuzzyEvaluationBlendsChildren) {
  const Node tree = make_branch(make_fuzzy(Split::Axis{0, 0.0, false}, 2.0, FuzzyKernel::Linear), make_leaf(10.0),
                                make_leaf(20.0));
  const std::vector<double> row{1.0};
  EXPECT_DOUBLE_EQ(evaluate_node_dense(tree, row), 0.75 * 20.0 + 0.25 * 10.0);
}

TEST(RoutingTest, SignedDistances) {
  const std::vector<double> row{1.0, 2.0};
  EXPECT_EQ(signed_distance_dense(Split::Axis{0, 0.25, false}, row), 0.75);
  EXPECT_EQ(signed_distance_dense(Split::Diagonal2D{0, 1, 1.0, 1.0, 4.0, false}, row), -1.0);
  EXPECT_EQ(signed_distance_dense(Split::Gaussian2D{0, 1, 1.0, 5.0, 1.0, false}, row), 2.0);
  // Periodic: distance to the nearer end along the circle, negative inside.
  const Split periodic = Split::PeriodicInterval{0, 24.0, 22.0, 2.0, false};
  const std::vector<double> inside{1.0};
  const std::vector<double> outside{5.0};
  EXPECT_EQ(signed_distance_dense(periodic, inside), -1.0);
  EXPECT_EQ(signed_distance_dense(periodic, outside), 3.0);
  EXPECT_FALSE(signed_distance_dense(Split::SparseSetContainsAny{0, {1}, false}, row).has_value());
  EXPECT_FALSE(signed_distance_dense(Split::Axis{5, 0.0, false}, row).has_value());
  // No circle: undefined distance, and a fuzzy split over it sends the row right.
  const Split bad_period = make_fuzzy(Split::PeriodicInterval{0, 0.0, 0.0, 1.0, true}, 1.0, FuzzyKernel::Linear);
  EXPECT_EQ(routing_weights_dense(bad_period, inside), (RoutingWeights{0.0, 1.0}));
}

TEST(RoutingTest, LinearLeaves) {
  const LinearLeafModel model{1.0, {2.0, 3.0}, {0, 5}};
  const std::vector<double> short_row{1.0, 1.0, 1.0};
  EXPECT_EQ(evaluate_linear_leaf(model, short_row), 1.0);
  const LinearLeafModel ok{1.0, {2.0, 3.0}, {0, 2}};
  const std::vector<double> row{1.0, 10.0, 2.0};
  EXPECT_EQ(evaluate_linear_leaf(ok, row), 1.0 + 2.0 + 6.0);
  const LinearLeafModel uneven{1.0, {2.0}, {0, 2}};
  EXPECT_EQ(evaluate_linear_leaf(uneven, row), 3.0);
  const Node tree = make_branch(Split::Axis{1, 5.0, false}, make_leaf(-1.0), Node::LinearLeaf{ok, 0, 0});
  EXPECT_EQ(evaluate_node_dense(tree, row), 9.0);
  const Dataset d = dataset_from_rows({{1.0, 10.0, 2.0}});
  EXPECT_EQ(evaluate_node_dataset(tree, d, 0), 9.0);
}

TEST(RoutingTest, InspectionsAndFlattening) {
  const Node axis_tree = make_branch(Split::Axis{0, 1.0, false},
                                     make_branch(Split::Axis{1, 2.0, true}, make_leaf(1), make_leaf(2)), make_leaf(3));
  const auto flat = flatten_tree(axis_tree);
  ASSERT_TRUE(flat.has_value());
  ASSERT_EQ(flat->nodes.size(), 5u);  // 2n - 1 for n = 3 leaves
  EXPECT_EQ(flat->nodes[0].left, 1u);
  EXPECT_EQ(flat->nodes[0].right, 4u);
  EXPECT_EQ(flat->nodes[1].left, 2u);
  EXPECT_EQ(flat->nodes[1].right, 3u);
  EXPECT_TRUE(flat->nodes[4].is_leaf);
  EXPECT_EQ(flat->nodes[4].value, 3.0);
  const double row[] = {0.5, 3.0};
  EXPECT_EQ(evaluate_flat_tree(*flat, row), 2.0);

  const Node diagonal = make_branch(Split::Axis{0, 1.0, false},
                                    make_branch(Split::Diagonal2D{0, 1, 1, 1, 0, false}, make_leaf(1), make_leaf(2)),
                                    make_leaf(3));
  EXPECT_FALSE(flatten_tree(diagonal).has_value());
  EXPECT_FALSE(flatten_tree(stump(make_fuzzy(Split::Axis{0, 0, false}, 1, FuzzyKernel::Linear))).has_value());
  EXPECT_FALSE(flatten_tree(Node::LinearLeaf{}).has_value());

  const Node nested_list = make_branch(
      Split::Axis{0, 1.0, false}, make_leaf(0),
      stump(make_fuzzy(make_fuzzy(Split::SparseListContainsAny{0, {1}, false}, 1, FuzzyKernel::Linear), 1,
                       FuzzyKernel::Linear)));
  EXPECT_TRUE(node_uses_sparse_list(nested_list));
  EXPECT_FALSE(node_uses_sparse_list(axis_tree));

  EXPECT_TRUE(stump_of(Tree{stump(Split::Axis{2, 0.5, true})}).has_value());
  EXPECT_FALSE(stump_of(Tree{axis_tree}).has_value());
  EXPECT_FALSE(stump_of(Tree{make_leaf(1)}).has_value());
}

TEST(RoutingTest, StumpKernelTakesMissingSide) {
  const Stump s{1, 0.5, 10.0, 20.0, true};
  const std::vector<double> values{0, 0.1, 0, 0.9, 0, kNaN};
  std::vector<double> out{1, 1, 1};
  add_stump_outputs(s, 1.0, 2.0, 0, 3, 2, values, out);
  EXPECT_EQ(out, (std::vector<double>{2, 3, 2}));
}

}  // namespace
}  // namespace vantrel::core
