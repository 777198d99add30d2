#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_panels.hpp"
#include "vantrel/geo_st/csr_adjacency.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {
namespace {

TEST(CsrAdjacencyBuild, ChecksInOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<std::uint64_t> indptr;
    std::vector<std::uint64_t> indices;
    std::vector<double> data;
    std::size_t nodes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{0, 1}, {0}, {2.0}, 1, ""},
      {{0, 0}, {}, {}, 1, ""},
      {{0, 1}, {0}, {2.0}, 2, "CSR indptr length must equal node_count + 1"},
      {{}, {}, {}, 0, "CSR indptr length must equal node_count + 1"},
      {{0, 1, 1}, {0}, {}, 2, "CSR indices and weights must have the same length"},
      // The end is checked before monotonicity.
      {{0, 3, 1}, {0, 1}, {1.0, 1.0}, 2, "CSR indptr must start at 0 and end at the edge count"},
      {{1, 1, 1}, {0}, {1.0}, 2, "CSR indptr must start at 0 and end at the edge count"},
      {{0, 2, 1}, {0}, {1.0}, 2, "CSR indptr must be nondecreasing"},
      {{0, 1, 1}, {2}, {1.0}, 2, "CSR edge index exceeds node count"},
      {{0, 1, 1}, {1}, {inf}, 2, "CSR weights must be finite"},
  };
  for (const Case& c : cases) {
    std::string message;
    try {
      build_csr_adjacency(c.indptr, c.indices, c.data, c.nodes);
    } catch (const GeoStError& error) {
      message = error.message();
    }
    EXPECT_EQ(message, c.message);
  }
}

TEST(CsrAdjacencyNormalise, RowsByAbsoluteSums) {
  const CsrAdjacency g = testing::graph_of(3, {{0, 1, 1.0}, {0, 2, -1.0}, {1, 0, 0.0}, {1, 2, 0.0}, {2, 2, 2.0}});
  const CsrAdjacency n = row_normalize_adjacency(g);
  EXPECT_EQ(n.indptr, g.indptr);
  EXPECT_EQ(n.indices, g.indices);
  EXPECT_EQ(n.data, (std::vector<double>{0.5, -0.5, 0.0, 0.0, 1.0}));
}

TEST(CsrAdjacencyNormalise, ReverseOrdersBySourceAndNormalises) {
  const CsrAdjacency g = testing::graph_of(3, {{0, 1, 2.0}, {2, 1, 6.0}});
  const CsrAdjacency r = reverse_normalized_adjacency(g, 3);
  EXPECT_EQ(r.indptr, (std::vector<std::uint64_t>{0, 0, 2, 2}));
  EXPECT_EQ(r.indices, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(r.data, (std::vector<double>{0.25, 0.75}));
  // Duplicate edges keep their relative order.
  const CsrAdjacency d = testing::graph_of(2, {{0, 1, 1.0}, {0, 1, 3.0}, {1, 1, 4.0}});
  const CsrAdjacency rd = reverse_normalized_adjacency(d, 2);
  EXPECT_EQ(rd.indices, (std::vector<std::uint64_t>{0, 0, 1}));
  EXPECT_EQ(rd.data, (std::vector<double>{0.125, 0.375, 0.5}));
}

TEST(CsrAdjacencyProduct, WeightedSumsOfTheFirstRows) {
  const CsrAdjacency g = testing::graph_of(3, {{0, 1, 2.0}, {0, 2, 0.5}, {2, 0, -1.0}});
  const std::vector<double> x = {1.0, 10.0, 100.0};
  std::vector<double> out(2, -7.0);
  csr_row_product(g, x, out);
  EXPECT_EQ(out, (std::vector<double>{70.0, 0.0}));
}

TEST(CsrAdjacencyHops, BreadthFirstAlongTheEdges) {
  const auto table = graph_hop_distances(testing::one_way_path(3), 3);
  EXPECT_EQ(table[0], (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(table[2], (std::vector<std::uint64_t>{unreachable_hops, unreachable_hops, 0}));
  EXPECT_EQ(unreachable_hops, 4611686018427387903ULL);
  // A zero weight still connects; a shorter second path wins.
  const CsrAdjacency g = testing::graph_of(4, {{0, 1, 0.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}});
  EXPECT_EQ(graph_hop_distances(g, 4)[0], (std::vector<std::uint64_t>{0, 1, 2, 1}));
}

}  // namespace
}  // namespace vantrel::geo_st
