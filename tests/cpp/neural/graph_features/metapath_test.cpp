#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/neural/graph_features/metapath.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using Steps = std::vector<std::string>;
using Triples = std::vector<TextTriple>;

TEST(MetapathTest, ValidationMessages) {
  const Triples schema{{"user", "follows", "user"}, {"user", "follows", "user"}, {"user", "buys", "item"}};
  const std::vector<std::pair<Steps, std::string>> cases{
      {{"user", "follows", "user"}, "<no error>"},
      {{"user", "follows", "user", "buys", "item"}, "<no error>"},
      {{"user", "follows"}, "invalid argument: directed metapath must contain node, relation, node"},
      {{"user", "follows", "user", "buys"}, "invalid argument: directed metapath must alternate node/relation/node"},
      {{"user", "", "user"}, "invalid argument: directed metapath steps must be non-empty"},
      {{"user", "follows", "user", "likes", "item"},
       "invalid argument: metapath edge (\"user\", \"likes\", \"item\") is not in schema"},
      {{"item", "says \"hi\"", "user"}, "invalid argument: metapath edge (\"item\", \"says \\\"hi\\\"\", \"user\") is not in schema"},
  };
  for (const auto& [steps, message] : cases) {
    EXPECT_EQ(error_of([&] { validate_directed_metapath(steps, schema); }), message);
  }
  EXPECT_EQ(error_of([] { validate_directed_metapath(Steps{"a", "", "b"}, Triples{}); }),
            "invalid argument: directed metapath steps must be non-empty");
}

TEST(PairNodesTest, EveryEdgeThroughItsPairNode) {
  const Triples edges{{"a", "b", "x"}, {"a", "b", "y"}, {"b", "c", "x"}};
  const PairNodeGraph graph = materialize_source_target_pair_nodes(edges, "source_to_pair", "pair_to_target", "od_pair", true);
  EXPECT_EQ(graph.pair_nodes, (std::vector<std::string>{"od_pair:a:b", "od_pair:b:c"}));
  const Triples expected{{"a", "b", "x"},
                         {"a", "b", "y"},
                         {"b", "c", "x"},
                         {"a", "od_pair:a:b", "source_to_pair"},
                         {"od_pair:a:b", "b", "pair_to_target"},
                         {"a", "od_pair:a:b", "source_to_pair"},
                         {"od_pair:a:b", "b", "pair_to_target"},
                         {"b", "od_pair:b:c", "source_to_pair"},
                         {"od_pair:b:c", "c", "pair_to_target"}};
  EXPECT_EQ(graph.edges, expected);
  const PairNodeGraph empty = materialize_source_target_pair_nodes({}, "s", "t", "p", false);
  EXPECT_TRUE(empty.edges.empty() && empty.pair_nodes.empty());
}

TEST(PairNodesTest, RefusalsIncludingCollidingIds) {
  const Triples edges{{"a:b", "c", "x"}, {"a", "b:c", "x"}};
  EXPECT_EQ(error_of([&] { materialize_source_target_pair_nodes(edges, "", "t", "p", true); }),
            "invalid argument: source_to_pair_relation must be non-empty");
  EXPECT_EQ(error_of([&] { materialize_source_target_pair_nodes(edges, "s", "", "p", true); }),
            "invalid argument: pair_to_target_relation must be non-empty");
  EXPECT_EQ(error_of([&] { materialize_source_target_pair_nodes(edges, "s", "t", "", true); }),
            "invalid argument: pair_node_prefix must be non-empty");
  // Two different pairs would share the id od_pair:a:b:c; they are not merged.
  EXPECT_EQ(error_of([&] { materialize_source_target_pair_nodes(edges, "s", "t", "od_pair", true); }),
            "invalid argument: pair node id \"od_pair:a:b:c\" would join the distinct pairs (\"a:b\", \"c\") and "
            "(\"a\", \"b:c\")");
}

}  // namespace
}  // namespace vantrel::neural
