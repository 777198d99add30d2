#pragma once

// An evaluation-only layout of flat trees. Every node moves a row with one branch-free step
// (leaves step to themselves), so a tree is evaluated in exactly `depth` steps and several rows can
// walk it in lockstep; the leaf reached, and therefore every sum formed from it, is the one the
// plain flat walk reaches. Shallow trees are walked in a complete layout, whose steps compute the
// child's position instead of loading it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/tree/node.hpp"

namespace vantrel::core::detail {

struct PackedNode {
  double threshold;
  std::uint32_t feature;
  std::uint32_t next[2];  // [0]: threshold >= x (left), [1]: otherwise (right, NaN included)
};

// Trees up to this depth are also laid out complete; a leaf above the last level becomes a subtree
// whose every leaf holds its value, so each path reaches the same value as in the original tree.
inline constexpr std::size_t kCompleteDepth = 8;

struct PackedTree {
  std::vector<PackedNode> nodes;
  std::vector<double> values;  // leaf value per node (0 for branches)
  std::size_t depth = 0;
  // When depth <= kCompleteDepth: the complete layout. Branch i's children are 2i + 1 (threshold >= x)
  // and 2i + 2 (otherwise, NaN included), so a step needs no child index. Its 2^depth - 1 branches
  // are held as two arrays (threshold, column) and its 2^depth leaf values come left to right; each
  // array is followed by kHeapPadding unused entries so that a level can be loaded as whole vectors.
  std::vector<double> heap_thresholds;
  std::vector<std::int64_t> heap_features;
  std::vector<double> leaves;
};

// Entries past the end of each array of the complete layout (threshold 0, column 0, value 0): any level
// of up to 16 entries, and up to 16 leaves, can be read as two vectors of eight.
inline constexpr std::size_t kHeapPadding = 16;

// Nothing when a tree is too large for 32-bit indices or names a column at or beyond `cols`.
std::optional<std::vector<PackedTree>> pack_flat_trees(std::span<const FlatTree> trees, std::size_t cols);

// The leaf value of rows [begin, end) (at most kPackedGroupRows of them) of a tree with the complete
// layout, into leaf[0 ...]. Uses the widest vector walk the processor runs; every form reaches the
// leaf the scalar walk reaches.
void walk_complete_tree(const PackedTree& tree, const double* values, std::size_t cols, std::size_t begin,
                        std::size_t end, double* leaf) noexcept;

// The forms walk_complete_tree chooses from (the vector ones only where the processor has them).
using CompleteWalk = void (*)(const PackedTree&, const double*, std::size_t, std::size_t, std::size_t,
                              double*) noexcept;
void walk_complete_tree_scalar(const PackedTree& tree, const double* values, std::size_t cols, std::size_t begin,
                               std::size_t end, double* leaf) noexcept;
void walk_complete_tree_avx2(const PackedTree& tree, const double* values, std::size_t cols, std::size_t begin,
                             std::size_t end, double* leaf) noexcept;
void walk_complete_tree_avx512(const PackedTree& tree, const double* values, std::size_t cols, std::size_t begin,
                               std::size_t end, double* leaf) noexcept;
bool cpu_has_avx2() noexcept;
bool cpu_has_avx512() noexcept;

// Rows walked through a tree together, in lockstep groups of eight.
inline constexpr std::size_t kPackedGroupRows = 128;

// Calls sink(row, leaf_value) for every tree in order and, within a tree, for rows [begin, end);
// row r reads values[r * cols ...]. Rows are taken in small groups so that a group stays in cache
// while all trees pass over it: for any one row, the trees still arrive in tree order.
template <class Sink>
void for_each_leaf(const std::vector<PackedTree>& trees, const double* values, std::size_t cols, std::size_t begin,
                   std::size_t end, Sink&& sink) {
  constexpr std::size_t kLanes = 8;
  for (std::size_t group = begin; group < end; group += kPackedGroupRows) {
    const std::size_t group_end = group + kPackedGroupRows < end ? group + kPackedGroupRows : end;
    for (const PackedTree& tree : trees) {
      if (!tree.leaves.empty()) {
        double leaf[kPackedGroupRows];
        walk_complete_tree(tree, values, cols, group, group_end, leaf);
        for (std::size_t r = group; r < group_end; ++r) sink(r, leaf[r - group]);
        continue;
      }
      const PackedNode* nodes = tree.nodes.data();
      std::size_t r = group;
      for (; r + kLanes <= group_end; r += kLanes) {
        std::uint32_t at[kLanes] = {};
        const double* rows[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k) rows[k] = values + (r + k) * cols;
        for (std::size_t d = 0; d < tree.depth; ++d) {
          for (std::size_t k = 0; k < kLanes; ++k) {
            const PackedNode& n = nodes[at[k]];
            at[k] = n.next[n.threshold >= rows[k][n.feature] ? 0 : 1];
          }
        }
        for (std::size_t k = 0; k < kLanes; ++k) sink(r + k, tree.values[at[k]]);
      }
      for (; r < group_end; ++r) {
        const double* row = values + r * cols;
        std::uint32_t at = 0;
        for (std::size_t d = 0; d < tree.depth; ++d) {
          const PackedNode& n = nodes[at];
          at = n.next[n.threshold >= row[n.feature] ? 0 : 1];
        }
        sink(r, tree.values[at]);
      }
    }
  }
}

}  // namespace vantrel::core::detail
