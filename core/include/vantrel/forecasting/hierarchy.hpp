#pragma once

// A hierarchy of forecast nodes: every node is a series, a node's value is the sum of its children's,
// and the nodes without children are the bottom level from which every node can be summed. Built
// once and kept with the tables reconciliation needs: each node's children, the bottom nodes in
// node order and, per node, the bottom nodes beneath it (the rows of the summing matrix S). The
// node order given is the order of every row everywhere. Failures throw core::ModelError (invalid
// input).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::forecasting {

struct HierarchyNode {
  std::string id;
  std::optional<std::string> parent;  // absent for a root

  friend bool operator==(const HierarchyNode&, const HierarchyNode&) = default;
};

// One row of S: (bottom position, weight 1.0) ascending by position.
struct SummingRow {
  std::vector<std::pair<std::size_t, double>> entries;
  std::size_t node = 0;
};

struct ForecastHierarchy {
  std::vector<HierarchyNode> nodes;
  std::vector<std::vector<std::size_t>> children;  // per node, in node order
  std::vector<std::size_t> bottom_nodes;           // childless nodes in node order
  std::vector<SummingRow> summing_rows;            // per node
  std::map<std::string, std::size_t> node_index;
  std::map<std::size_t, std::size_t> bottom_positions;  // bottom node -> its position

  std::size_t node_count() const noexcept { return nodes.size(); }
  std::size_t bottom_count() const noexcept { return bottom_nodes.size(); }
};

// "hierarchy must contain at least one node", "hierarchy node ids must be non-empty", "duplicate
// hierarchy node id '{}'" (every id checked before any parent), "hierarchy parent '{}' for node '{}'
// is missing", "hierarchy node '{}' cannot be its own parent", "hierarchy must contain at least one
// root", "hierarchy must be acyclic". A forest (several roots) is allowed.
ForecastHierarchy build_forecast_hierarchy(std::vector<HierarchyNode> nodes);

// S times the bottom vector (one value per bottom node): one total per node. "bottom values must be
// finite".
std::vector<double> aggregate_bottom_values(const ForecastHierarchy& hierarchy, std::span<const double> values);

// The nodes at that depth (roots are at 0), in node order.
std::vector<std::size_t> nodes_at_level(const ForecastHierarchy& hierarchy, std::uint64_t level);

// The depth of every node.
std::vector<std::uint64_t> node_depths(const ForecastHierarchy& hierarchy);

std::vector<std::size_t> root_nodes(const ForecastHierarchy& hierarchy);

}  // namespace vantrel::forecasting
