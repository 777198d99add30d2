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
  // When depth <= kMaskedDepth: for every branch, the leaves (bit i: leaf i) left once a row goes
  // right there, i.e. all but those of its left subtree.
  std::vector<std::uint64_t> heap_keep;
};

// Trees up to this depth can also be evaluated by testing every branch at once: a row's leaf is the
// leftmost one no branch it goes right at has ruled out, and the tests of one tree do not wait on each
// other (masked_walk_depth gives the depth this processor takes).
inline constexpr std::size_t kMaskedDepth = 6;

// Entries past the end of each array of the complete layout (threshold 0, column 0, value 0): any level
// of up to 16 entries, and up to 16 leaves, can be read as two vectors of eight.
inline constexpr std::size_t kHeapPadding = 16;

// Nothing when a tree is too large for 32-bit indices or names a column at or beyond `cols`.
std::optional<std::vector<PackedTree>> pack_flat_trees(std::span<const FlatTree> trees, std::size_t cols);

// The leaf value of rows [begin, end) (at most kPackedGroupRows of them) of a tree with the complete
// layout, into leaf[0 ...]: the vector form (AVX-512 gathers of eight rows) for shallow trees where
// the processor has it, else the scalar one. Both reach the leaf the linked walk reaches.
void walk_complete_tree(const PackedTree& tree, const double* values, std::size_t cols, std::size_t begin,
                        std::size_t end, double* leaf) noexcept;
void walk_complete_tree_scalar(const PackedTree& tree, const double* values, std::size_t cols, std::size_t begin,
                               std::size_t end, double* leaf) noexcept;
void walk_complete_tree_avx512(const PackedTree& tree, const double* values, std::size_t cols, std::size_t begin,
                               std::size_t end, double* leaf) noexcept;
// Whether the processor runs the AVX-512 forms (F, DQ and VL), and the AVX2 ones (with BMI).
bool cpu_has_avx512() noexcept;
bool cpu_has_avx2() noexcept;

// Rows [begin, end) (at most kPackedGroupRows) copied column by column: with the rows rounded up to
// n, a multiple of eight, block[f * n + i] is column f of row begin + i (0 past end).
void copy_group_columns(const double* values, std::size_t cols, std::size_t begin, std::size_t end,
                        double* block) noexcept;
void copy_group_columns_avx512(const double* values, std::size_t cols, std::size_t begin, std::size_t end,
                               double* block) noexcept;
// The leaf value of the first `rows` rows of a block made by copy_group_columns, for a tree of depth
// <= kMaskedDepth (the AVX-512 form, else the AVX2 one); it is the leaf the scalar walk reaches.
void walk_masked_tree(const PackedTree& tree, const double* block, std::size_t rows, double* leaf) noexcept;
void walk_masked_tree_avx512(const PackedTree& tree, const double* block, std::size_t rows, double* leaf) noexcept;
void walk_masked_tree_avx2(const PackedTree& tree, const double* block, std::size_t rows, double* leaf) noexcept;
// The deepest tree the masked walk takes on this processor (0: none).
std::size_t masked_walk_depth() noexcept;
// Whether add_tree_leaves copies each group's columns and tests every branch of shallow trees: the
// trees it would take test many more branches than the rows have columns.
bool masked_walk_pays(const std::vector<PackedTree>& trees, std::size_t cols) noexcept;

// Rows walked through a tree together, in lockstep groups of eight.
inline constexpr std::size_t kPackedGroupRows = 128;

// For rows [begin, end), tree by tree in order: out[r * stride] = out[r * stride] + lr * leaf value,
// where row r reads values[r * cols ...]. Rows are taken in small groups so that a group stays in
// cache while all trees pass over it: for any one row, the trees still arrive in tree order.
void add_tree_leaves(const std::vector<PackedTree>& trees, const double* values, std::size_t cols, std::size_t begin,
                     std::size_t end, double lr, double* out, std::size_t stride);

// out[i * stride] = out[i * stride] + lr * leaf[i] for i < rows (the vector form when stride is 1).
void add_scaled_leaves(const double* leaf, std::size_t rows, double lr, double* out, std::size_t stride) noexcept;
void add_scaled_leaves_avx512(const double* leaf, std::size_t rows, double lr, double* out) noexcept;
void add_scaled_leaves_avx2(const double* leaf, std::size_t rows, double lr, double* out) noexcept;

}  // namespace vantrel::core::detail
