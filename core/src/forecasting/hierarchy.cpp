#include "vantrel/forecasting/hierarchy.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vantrel/core/error.hpp"
#include "vantrel/core/utilities.hpp"

namespace vantrel::forecasting {

namespace {

// Depth-first along the children from every node, iteratively so that deep chains cannot exhaust
// the stack. Reaching a node on the current path is a cycle.
void require_acyclic(const std::vector<std::vector<std::size_t>>& children) {
  enum class Mark : unsigned char { None, OnPath, Finished };
  std::vector<Mark> marks(children.size(), Mark::None);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // (node, next child)
  for (std::size_t start = 0; start < children.size(); ++start) {
    if (marks[start] != Mark::None) continue;
    marks[start] = Mark::OnPath;
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next == children[node].size()) {
        marks[node] = Mark::Finished;
        stack.pop_back();
        continue;
      }
      const std::size_t child = children[node][next++];
      if (marks[child] == Mark::OnPath) core::throw_invalid_input("hierarchy must be acyclic");
      if (marks[child] == Mark::Finished) continue;
      marks[child] = Mark::OnPath;
      stack.emplace_back(child, 0);
    }
  }
}

}  // namespace

ForecastHierarchy build_forecast_hierarchy(std::vector<HierarchyNode> nodes) {
  if (nodes.empty()) core::throw_invalid_input("hierarchy must contain at least one node");
  ForecastHierarchy h;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (core::is_blank_text(nodes[i].id)) core::throw_invalid_input("hierarchy node ids must be non-empty");
    if (!h.node_index.emplace(nodes[i].id, i).second) {
      core::throw_invalid_input("duplicate hierarchy node id '" + nodes[i].id + "'");
    }
  }
  h.children.resize(nodes.size());
  bool has_root = false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i].parent) {
      has_root = true;
      continue;
    }
    const auto parent = h.node_index.find(*nodes[i].parent);
    if (parent == h.node_index.end()) {
      core::throw_invalid_input("hierarchy parent '" + *nodes[i].parent + "' for node '" + nodes[i].id + "' is missing");
    }
    if (parent->second == i) core::throw_invalid_input("hierarchy node '" + nodes[i].id + "' cannot be its own parent");
    h.children[parent->second].push_back(i);
  }
  if (!has_root) core::throw_invalid_input("hierarchy must contain at least one root");
  require_acyclic(h.children);

  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (h.children[i].empty()) {
      h.bottom_positions.emplace(i, h.bottom_nodes.size());
      h.bottom_nodes.push_back(i);
    }
  }
  // Each node's row lists the bottom nodes below it. Rows are built children first, a parent's
  // from its children's rows, so a deep chain costs time in the size of the rows, not its depth
  // times its size.
  std::vector<std::size_t> order;  // every node after its parent
  order.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i].parent) order.push_back(i);
  }
  for (std::size_t k = 0; k < order.size(); ++k) {
    for (const std::size_t child : h.children[order[k]]) order.push_back(child);
  }
  h.summing_rows.resize(nodes.size());
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const std::size_t node = *it;
    SummingRow& row = h.summing_rows[node];
    row.node = node;
    if (h.children[node].empty()) {
      row.entries.emplace_back(h.bottom_positions.at(node), 1.0);
      continue;
    }
    std::size_t count = 0;
    for (const std::size_t child : h.children[node]) count += h.summing_rows[child].entries.size();
    row.entries.reserve(count);
    for (const std::size_t child : h.children[node]) {
      const auto& entries = h.summing_rows[child].entries;
      row.entries.insert(row.entries.end(), entries.begin(), entries.end());
    }
    std::stable_sort(row.entries.begin(), row.entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  h.nodes = std::move(nodes);
  return h;
}

std::vector<double> aggregate_bottom_values(const ForecastHierarchy& hierarchy, std::span<const double> values) {
  if (values.size() != hierarchy.bottom_count()) throw std::logic_error("one bottom value per bottom node expected");
  for (const double v : values) {
    if (!std::isfinite(v)) core::throw_invalid_input("bottom values must be finite");
  }
  std::vector<double> totals(hierarchy.node_count());
  for (std::size_t i = 0; i < hierarchy.node_count(); ++i) {
    double total = 0.0;
    for (const auto& [position, weight] : hierarchy.summing_rows[i].entries) total += weight * values[position];
    totals[i] = total;
  }
  return totals;
}

std::vector<std::uint64_t> node_depths(const ForecastHierarchy& hierarchy) {
  constexpr std::uint64_t unknown = static_cast<std::uint64_t>(-1);
  std::vector<std::uint64_t> depths(hierarchy.node_count(), unknown);
  std::vector<std::size_t> chain;
  for (std::size_t i = 0; i < hierarchy.node_count(); ++i) {
    // Climb to a node of known depth (or a root), then assign the depths on the way back down.
    std::size_t node = i;
    chain.clear();
    while (depths[node] == unknown && hierarchy.nodes[node].parent) {
      chain.push_back(node);
      node = hierarchy.node_index.at(*hierarchy.nodes[node].parent);
    }
    if (depths[node] == unknown) depths[node] = 0;
    std::uint64_t depth = depths[node];
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) depths[*it] = ++depth;
  }
  return depths;
}

std::vector<std::size_t> nodes_at_level(const ForecastHierarchy& hierarchy, std::uint64_t level) {
  const std::vector<std::uint64_t> depths = node_depths(hierarchy);
  std::vector<std::size_t> nodes;
  for (std::size_t i = 0; i < depths.size(); ++i) {
    if (depths[i] == level) nodes.push_back(i);
  }
  return nodes;
}

std::vector<std::size_t> root_nodes(const ForecastHierarchy& hierarchy) {
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < hierarchy.node_count(); ++i) {
    if (!hierarchy.nodes[i].parent) roots.push_back(i);
  }
  return roots;
}

}  // namespace vantrel::forecasting
