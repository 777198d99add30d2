#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/hierarchy.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;

HierarchyNode node(std::string id, std::optional<std::string> parent = std::nullopt) {
  return HierarchyNode{std::move(id), std::move(parent)};
}

TEST(ForecastHierarchyTest, TablesFollowTheNodeOrder) {
  // A child listed before its parent; two roots.
  const ForecastHierarchy h = build_forecast_hierarchy(
      {node("a1", "a"), node("total"), node("a", "total"), node("b", "total"), node("a2", "a"), node("other")});
  EXPECT_EQ(h.bottom_nodes, (std::vector<std::size_t>{0, 3, 4, 5}));
  EXPECT_EQ(h.children[1], (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(h.children[2], (std::vector<std::size_t>{0, 4}));
  std::vector<std::size_t> total_row;
  for (const auto& [position, weight] : h.summing_rows[1].entries) {
    total_row.push_back(position);
    EXPECT_EQ(weight, 1.0);
  }
  EXPECT_EQ(total_row, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(h.summing_rows[4].entries.size(), 1u);
  EXPECT_EQ(h.summing_rows[4].entries[0].first, 2u);
  EXPECT_EQ(root_nodes(h), (std::vector<std::size_t>{1, 5}));
  EXPECT_EQ(nodes_at_level(h, 0), (std::vector<std::size_t>{1, 5}));
  EXPECT_EQ(nodes_at_level(h, 2), (std::vector<std::size_t>{0, 4}));
  EXPECT_TRUE(nodes_at_level(h, 3).empty());
  EXPECT_EQ(aggregate_bottom_values(h, std::vector<double>{1, 2, 3, 4}), (std::vector<double>{1, 6, 4, 2, 3, 4}));
  EXPECT_EQ(invalid_input_message([&] { aggregate_bottom_values(h, std::vector<double>{1, NAN, 3, 4}); }),
            "bottom values must be finite");

  const ForecastHierarchy single = build_forecast_hierarchy({node("only")});
  EXPECT_EQ(single.bottom_nodes, (std::vector<std::size_t>{0}));
  EXPECT_EQ(nodes_at_level(single, 0), (std::vector<std::size_t>{0}));
}

TEST(ForecastHierarchyTest, ValidationMessages) {
  struct Case {
    std::vector<HierarchyNode> nodes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "hierarchy must contain at least one node"},
      {{node("a"), node(" \t")}, "hierarchy node ids must be non-empty"},
      // Ids are all checked before any parent.
      {{node("a", "missing"), node("a")}, "duplicate hierarchy node id 'a'"},
      {{node("a"), node("b", "x"), node("c", "y")}, "hierarchy parent 'x' for node 'b' is missing"},
      {{node("a"), node("b", "b")}, "hierarchy node 'b' cannot be its own parent"},
      {{node("a", "b"), node("b", "a")}, "hierarchy must contain at least one root"},
      {{node("root"), node("a", "b"), node("b", "a")}, "hierarchy must be acyclic"},
  };
  for (const Case& c : cases) EXPECT_EQ(invalid_input_message([&] { build_forecast_hierarchy(c.nodes); }), c.message);
  // A name with a leading blank is another id.
  EXPECT_NO_THROW(build_forecast_hierarchy({node("a"), node(" a", "a")}));
}

TEST(ForecastHierarchyTest, DeepChainsAreWalkedWithoutRecursion) {
  std::vector<HierarchyNode> chain = {node("n0")};
  for (int i = 1; i < 200000; ++i) chain.push_back(node("n" + std::to_string(i), "n" + std::to_string(i - 1)));
  const ForecastHierarchy h = build_forecast_hierarchy(chain);
  EXPECT_EQ(h.bottom_nodes, (std::vector<std::size_t>{199999}));
  EXPECT_EQ(nodes_at_level(h, 199999), (std::vector<std::size_t>{199999}));
}

}  // namespace
}  // namespace vantrel::forecasting
