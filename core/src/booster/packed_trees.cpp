#include "booster/packed_trees.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vantrel::core::detail {

namespace {

// Writes the subtree of flat node `i` at heap position `h`, `levels` levels above the leaves; the
// layout has `branches` branches.
void lay_out_complete(const std::vector<FlatNode>& nodes, std::size_t i, std::size_t h, std::size_t levels,
                      std::size_t branches, PackedTree& out) {
  const FlatNode& n = nodes[i];
  if (levels == 0) {
    out.leaves[h - branches] = n.value;
    return;
  }
  if (n.is_leaf) {
    // Every path below leads to this leaf's value, whatever the branches test.
    out.heap_thresholds[h] = 0.0;
    out.heap_features[h] = 0;
    lay_out_complete(nodes, i, 2 * h + 1, levels - 1, branches, out);
    lay_out_complete(nodes, i, 2 * h + 2, levels - 1, branches, out);
    return;
  }
  out.heap_thresholds[h] = n.threshold;
  out.heap_features[h] = static_cast<std::int64_t>(n.feature);
  lay_out_complete(nodes, n.left, 2 * h + 1, levels - 1, branches, out);
  lay_out_complete(nodes, n.right, 2 * h + 2, levels - 1, branches, out);
}

}  // namespace

bool cpu_has_avx2() noexcept {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
  return available;
}

bool cpu_has_avx512() noexcept {
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                                __builtin_cpu_supports("avx512vl");
  return available;
}

std::size_t masked_walk_depth() noexcept {
  // Four rows per vector test half as many rows per branch: beyond depth 4 the scalar lanes win.
  static const std::size_t depth = cpu_has_avx512() ? kMaskedDepth : cpu_has_avx2() ? 4 : 0;
  return depth;
}

bool masked_walk_pays(const std::vector<PackedTree>& trees, std::size_t cols) noexcept {
  // Copying a group's columns costs about one test per column and row; larger blocks would not stay
  // in cache.
  constexpr std::size_t kMaxColumns = 2048;
  if (cols > kMaxColumns) return false;
  std::size_t tests = 0;
  for (const PackedTree& tree : trees) {
    if (!tree.heap_keep.empty() && tree.depth <= masked_walk_depth()) tests += tree.heap_keep.size();
  }
  return tests > 0 && tests >= 4 * cols;
}

void walk_complete_tree(const PackedTree& tree, const double* values, std::size_t cols, std::size_t begin,
                        std::size_t end, double* leaf) noexcept {
  // Deeper than the masked walk takes, the scalar lanes outrun the gathers.
  static const bool wide = cpu_has_avx512();
  if (wide && tree.depth <= kMaskedDepth) {
    walk_complete_tree_avx512(tree, values, cols, begin, end, leaf);
  } else {
    walk_complete_tree_scalar(tree, values, cols, begin, end, leaf);
  }
}

// Eight rows in lockstep: independent loads keep the processor busy while each row waits on its own.
// Out of line and aligned, so its loops sit at the same place in the cache lines whatever code
// surrounds it.
__attribute__((aligned(64))) void walk_complete_tree_scalar(const PackedTree& tree, const double* values,
                                                            std::size_t cols, std::size_t begin, std::size_t end,
                                                            double* leaf) noexcept {
  constexpr std::size_t kLanes = 8;
  const double* thresholds = tree.heap_thresholds.data();
  const std::int64_t* features = tree.heap_features.data();
  const double* leaves = tree.leaves.data() - ((std::size_t{1} << tree.depth) - 1);
  std::size_t r = begin;
  for (; r + kLanes <= end; r += kLanes) {
    std::size_t at[kLanes] = {};
    const double* rows[kLanes];
    for (std::size_t k = 0; k < kLanes; ++k) rows[k] = values + (r + k) * cols;
    for (std::size_t d = 0; d < tree.depth; ++d) {
#pragma GCC unroll 8
      for (std::size_t k = 0; k < kLanes; ++k) {
        at[k] = 2 * at[k] + (thresholds[at[k]] >= rows[k][features[at[k]]] ? 1 : 2);
      }
    }
    for (std::size_t k = 0; k < kLanes; ++k) leaf[r + k - begin] = leaves[at[k]];
  }
  for (; r < end; ++r) {
    const double* row = values + r * cols;
    std::size_t at = 0;
    for (std::size_t d = 0; d < tree.depth; ++d) at = 2 * at + (thresholds[at] >= row[features[at]] ? 1 : 2);
    leaf[r - begin] = leaves[at];
  }
}

// Trees that are neither complete nor shallow: eight rows step through the linked nodes in lockstep.
void walk_linked_tree(const PackedTree& tree, const double* values, std::size_t cols, std::size_t begin,
                      std::size_t end, double* leaf) noexcept {
  constexpr std::size_t kLanes = 8;
  const PackedNode* nodes = tree.nodes.data();
  std::size_t r = begin;
  for (; r + kLanes <= end; r += kLanes) {
    std::uint32_t at[kLanes] = {};
    const double* rows[kLanes];
    for (std::size_t k = 0; k < kLanes; ++k) rows[k] = values + (r + k) * cols;
    for (std::size_t d = 0; d < tree.depth; ++d) {
      for (std::size_t k = 0; k < kLanes; ++k) {
        const PackedNode& n = nodes[at[k]];
        at[k] = n.next[n.threshold >= rows[k][n.feature] ? 0 : 1];
      }
    }
    for (std::size_t k = 0; k < kLanes; ++k) leaf[r + k - begin] = tree.values[at[k]];
  }
  for (; r < end; ++r) {
    const double* row = values + r * cols;
    std::uint32_t at = 0;
    for (std::size_t d = 0; d < tree.depth; ++d) {
      const PackedNode& n = nodes[at];
      at = n.next[n.threshold >= row[n.feature] ? 0 : 1];
    }
    leaf[r - begin] = tree.values[at];
  }
}

void copy_group_columns(const double* values, std::size_t cols, std::size_t begin, std::size_t end,
                        double* block) noexcept {
  static const bool wide = cpu_has_avx512();
  if (wide) {
    copy_group_columns_avx512(values, cols, begin, end, block);
    return;
  }
  constexpr std::size_t kLanes = 8;
  const std::size_t vectors = (end - begin + kLanes - 1) / kLanes;
  const std::size_t column_stride = vectors * kLanes;
  for (std::size_t i = 0; i < column_stride; ++i) {
    const std::size_t r = begin + i;
    double* out = block + i;
    if (r < end) {
      const double* row = values + r * cols;
      for (std::size_t f = 0; f < cols; ++f) out[f * column_stride] = row[f];
    } else {
      for (std::size_t f = 0; f < cols; ++f) out[f * column_stride] = 0.0;
    }
  }
}

void walk_masked_tree(const PackedTree& tree, const double* block, std::size_t rows, double* leaf) noexcept {
  static const bool wide = cpu_has_avx512();
  if (wide) {
    walk_masked_tree_avx512(tree, block, rows, leaf);
  } else {
    walk_masked_tree_avx2(tree, block, rows, leaf);
  }
}

void add_scaled_leaves(const double* leaf, std::size_t rows, double lr, double* out, std::size_t stride) noexcept {
  static const bool wide = cpu_has_avx512();
  static const bool narrow = cpu_has_avx2();
  if (stride == 1 && wide) {
    add_scaled_leaves_avx512(leaf, rows, lr, out);
    return;
  }
  if (stride == 1 && narrow) {
    add_scaled_leaves_avx2(leaf, rows, lr, out);
    return;
  }
  for (std::size_t i = 0; i < rows; ++i) out[i * stride] = out[i * stride] + lr * leaf[i];
}

void add_tree_leaves(const std::vector<PackedTree>& trees, const double* values, std::size_t cols, std::size_t begin,
                     std::size_t end, double lr, double* out, std::size_t stride) {
  std::vector<double> block(masked_walk_pays(trees, cols) ? kPackedGroupRows * cols : 0);
  alignas(64) double leaf[kPackedGroupRows];
  for (std::size_t group = begin; group < end; group += kPackedGroupRows) {
    const std::size_t group_end = std::min(end, group + kPackedGroupRows);
    if (!block.empty()) copy_group_columns(values, cols, group, group_end, block.data());
    for (const PackedTree& tree : trees) {
      if (!block.empty() && !tree.heap_keep.empty() && tree.depth <= masked_walk_depth()) {
        walk_masked_tree(tree, block.data(), group_end - group, leaf);
      } else if (!tree.leaves.empty()) {
        walk_complete_tree(tree, values, cols, group, group_end, leaf);
      } else {
        walk_linked_tree(tree, values, cols, group, group_end, leaf);
      }
      add_scaled_leaves(leaf, group_end - group, lr, out + group * stride, stride);
    }
  }
}

std::optional<std::vector<PackedTree>> pack_flat_trees(std::span<const FlatTree> trees, std::size_t cols) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Leaves step by reading column 0, so a row needs at least one column.
  if (cols == 0) return std::nullopt;
  std::vector<PackedTree> packed;
  packed.reserve(trees.size());
  for (const FlatTree& tree : trees) {
    const auto& nodes = tree.nodes;
    if (nodes.empty() || nodes.size() > kMax) return std::nullopt;
    PackedTree out;
    out.nodes.resize(nodes.size());
    out.values.assign(nodes.size(), 0.0);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const FlatNode& n = nodes[i];
      PackedNode& p = out.nodes[i];
      if (n.is_leaf) {
        p = PackedNode{0.0, 0, {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)}};
        out.values[i] = n.value;
        continue;
      }
      // Children must lie after their branch and inside the tree (always so for flatten_tree output;
      // checked because a FlatModel may come from elsewhere).
      if (n.feature >= cols || n.feature > kMax || n.left <= i || n.right <= i || n.left >= nodes.size() ||
          n.right >= nodes.size()) {
        return std::nullopt;
      }
      p = PackedNode{n.threshold, static_cast<std::uint32_t>(n.feature),
                     {static_cast<std::uint32_t>(n.left), static_cast<std::uint32_t>(n.right)}};
    }
    // Children follow their branch, so one backward pass gives every subtree's depth.
    std::vector<std::size_t> depth(nodes.size(), 0);
    for (std::size_t i = nodes.size(); i-- > 0;) {
      if (!nodes[i].is_leaf) depth[i] = 1 + std::max(depth[nodes[i].left], depth[nodes[i].right]);
    }
    out.depth = depth[0];
    if (out.depth <= kCompleteDepth) {
      const std::size_t branches = (std::size_t{1} << out.depth) - 1;
      out.heap_thresholds.assign(branches + kHeapPadding, 0.0);
      out.heap_features.assign(branches + kHeapPadding, 0);
      out.leaves.assign((std::size_t{1} << out.depth) + kHeapPadding, 0.0);
      lay_out_complete(nodes, 0, 0, out.depth, branches, out);
      if (out.depth <= kMaskedDepth) {
        out.heap_keep.resize(branches);
        for (std::size_t d = 0; d < out.depth; ++d) {
          // A branch at level d, position p, spans leaves [p * span, (p + 1) * span); its left
          // subtree the first half.
          const std::size_t span = std::size_t{1} << (out.depth - d);
          for (std::size_t p = 0; p < (std::size_t{1} << d); ++p) {
            const std::uint64_t half = (std::uint64_t{1} << (span / 2)) - 1;
            out.heap_keep[(std::size_t{1} << d) - 1 + p] = ~(half << (p * span));
          }
        }
      }
    }
    packed.push_back(std::move(out));
  }
  return packed;
}

}  // namespace vantrel::core::detail
