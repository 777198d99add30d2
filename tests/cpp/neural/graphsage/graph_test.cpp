#include <bit>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/neural/graphsage/config.hpp"
#include "vantrel/neural/graphsage/graph.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;

std::vector<std::vector<std::uint64_t>> lists_of(const NeighborLists& lists) {
  std::vector<std::vector<std::uint64_t>> out;
  for (std::size_t l = 0; l < lists.list_count(); ++l) out.emplace_back(lists.list(l).begin(), lists.list(l).end());
  return out;
}

TEST(HomogeneousGraphTest, AdjacencyIsSortedDistinctWhileEdgesStayAsGiven) {
  const std::vector<NodeEdge> edges{{0, 1}, {0, 1}, {0, 2}, {2, 0}, {1, 1}};
  const HomogeneousGraph graph = build_homogeneous_graph(3, edges);
  EXPECT_EQ(lists_of(graph.adjacency), (std::vector<std::vector<std::uint64_t>>{{1, 2}, {1}, {0}}));
  EXPECT_EQ(graph.edges, edges);

  const HomogeneousGraph empty = build_homogeneous_graph(2, {});
  EXPECT_EQ(lists_of(empty.adjacency), (std::vector<std::vector<std::uint64_t>>{{}, {}}));
  EXPECT_TRUE(empty.edges.empty());
}

TEST(HomogeneousGraphTest, RefusalsNameTheFirstBadEnd) {
  const std::vector<NodeEdge> bad_target{{0, 5}};
  const std::vector<NodeEdge> bad_both{{7, 9}};
  EXPECT_EQ(error_of([&] { build_homogeneous_graph(3, bad_target); }),
            "invalid argument: node id 5 exceeds graph size 3");
  EXPECT_EQ(error_of([&] { build_homogeneous_graph(3, bad_both); }), "invalid argument: node id 7 exceeds graph size 3");
  EXPECT_EQ(error_of([] { build_homogeneous_graph(0, {}); }),
            "invalid argument: node_count must be positive for a homogeneous graph");
}

TEST(HomogeneousGraphTest, SelfLoopsJoinEveryListOnce) {
  NeighborLists lists;
  lists.offsets = {0, 2, 2, 4};
  lists.ids = {1, 2, 0, 2};
  EXPECT_EQ(lists_of(add_self_loops(lists)), (std::vector<std::vector<std::uint64_t>>{{0, 1, 2}, {1}, {0, 2}}));
}

TEST(GraphSageConfigTest, DefaultsAndChecks) {
  const GraphSageConfig config = default_graphsage_config();
  EXPECT_EQ(config.hidden_dims, std::vector<std::size_t>{16});
  EXPECT_EQ(config.epochs, 20u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(config.learning_rate), 0x3D4CCCCDu);
  EXPECT_EQ(config.negative_samples, 4u);
  EXPECT_EQ(config.seed, 6491827049810084062ULL);
  EXPECT_TRUE(config.add_self_loop);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(config.l2_regularization), 0x3727C5ACu);
  EXPECT_EQ(config.backend, accel::default_backend_selection());

  EXPECT_EQ(error_of([] { validate_hidden_dims(std::vector<std::size_t>{}); }), "<no error>");
  EXPECT_EQ(error_of([] { validate_hidden_dims(std::vector<std::size_t>{8, 4}); }), "<no error>");
  EXPECT_EQ(error_of([] { validate_hidden_dims(std::vector<std::size_t>{8, 0, 4}); }),
            "invalid argument: hidden_dims must contain only positive values");
  EXPECT_EQ(error_of([] { validate_graphsage_backend(testing::selection_of("dml")); }), "<no error>");
  EXPECT_EQ(error_of([] { validate_graphsage_backend(testing::selection_of("auto")); }),
            "invalid argument: backend \"auto\" does not implement GraphSAGE dense propagation");
  EXPECT_EQ(error_of([] { validate_graphsage_backend(testing::selection_of("a\"b")); }),
            "invalid argument: backend \"a\\\"b\" does not implement GraphSAGE dense propagation");
}

}  // namespace
}  // namespace vantrel::neural
