#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/core/tree/box.hpp"
#include "vantrel/core/tree/fuzzy_kernel.hpp"

namespace vantrel::core {

// The linear model of a linear leaf: intercept + sum of coefficients[i] * x[features[i]].
struct LinearLeafModel {
  double intercept = 0.0;
  std::vector<double> coefficients;
  std::vector<std::size_t> features;

  friend bool operator==(const LinearLeafModel&, const LinearLeafModel&) = default;
};

struct Split;
struct Node;

// The split records, declared at namespace scope (so their default member initialisers are complete
// before the variants below need them) and named inside `Split` as Split::Axis etc.
struct AxisSplit {
  std::size_t feature = 0;
  double threshold = 0.0;
  bool missing_goes_left = false;
  friend bool operator==(const AxisSplit&, const AxisSplit&) = default;
};
struct Diagonal2DSplit {
  std::size_t x_feature = 0;
  std::size_t y_feature = 0;
  double normal_x = 0.0;
  double normal_y = 0.0;
  double threshold = 0.0;
  bool missing_goes_left = false;
  friend bool operator==(const Diagonal2DSplit&, const Diagonal2DSplit&) = default;
};
struct Gaussian2DSplit {
  std::size_t x_feature = 0;
  std::size_t y_feature = 0;
  double center_x = 0.0;
  double center_y = 0.0;
  double radius = 0.0;
  bool missing_goes_left = false;
  friend bool operator==(const Gaussian2DSplit&, const Gaussian2DSplit&) = default;
};
struct PeriodicIntervalSplit {
  std::size_t feature = 0;
  double period = 0.0;
  double start = 0.0;
  double end = 0.0;
  bool missing_goes_left = false;
  friend bool operator==(const PeriodicIntervalSplit&, const PeriodicIntervalSplit&) = default;
};
// A dense column holding one category id per row.
struct SparseSetContainsAnySplit {
  std::size_t feature = 0;
  std::vector<std::uint64_t> ids;
  bool missing_goes_left = false;
  friend bool operator==(const SparseSetContainsAnySplit&, const SparseSetContainsAnySplit&) = default;
};
// A sparse-set column.
struct SparseListContainsAnySplit {
  std::size_t sparse_feature = 0;
  std::vector<std::uint64_t> ids;
  bool missing_goes_left = false;
  friend bool operator==(const SparseListContainsAnySplit&, const SparseListContainsAnySplit&) = default;
};
struct FuzzySplit {
  Box<Split> base;
  double bandwidth = 0.0;
  FuzzyKernel kernel = FuzzyKernel::Linear;
  friend bool operator==(const FuzzySplit&, const FuzzySplit&);
};

// A branch's test. Variants in declaration order; the left side is the one the test accepts.
struct Split {
  using Axis = AxisSplit;
  using Diagonal2D = Diagonal2DSplit;
  using Gaussian2D = Gaussian2DSplit;
  using PeriodicInterval = PeriodicIntervalSplit;
  using SparseSetContainsAny = SparseSetContainsAnySplit;
  using SparseListContainsAny = SparseListContainsAnySplit;
  using Fuzzy = FuzzySplit;

  using Form = std::variant<Axis, Diagonal2D, Gaussian2D, PeriodicInterval, SparseSetContainsAny,
                            SparseListContainsAny, Fuzzy>;
  Form form;

  // Implicit from each variant, so `Split s = Split::Axis{...}` reads naturally.
  Split() = default;
  Split(Axis v) : form(std::move(v)) {}                   // NOLINT
  Split(Diagonal2D v) : form(std::move(v)) {}             // NOLINT
  Split(Gaussian2D v) : form(std::move(v)) {}             // NOLINT
  Split(PeriodicInterval v) : form(std::move(v)) {}       // NOLINT
  Split(SparseSetContainsAny v) : form(std::move(v)) {}   // NOLINT
  Split(SparseListContainsAny v) : form(std::move(v)) {}  // NOLINT
  Split(Fuzzy v) : form(std::move(v)) {}                  // NOLINT

  template <class T> bool is() const { return std::holds_alternative<T>(form); }
  template <class T> const T* as() const { return std::get_if<T>(&form); }
  template <class T> T* as() { return std::get_if<T>(&form); }

  friend bool operator==(const Split&, const Split&) = default;
};

inline bool operator==(const FuzzySplit& a, const FuzzySplit& b) {
  return *a.base == *b.base && a.bandwidth == b.bandwidth && a.kernel == b.kernel;
}

struct LeafNode {
  double value = 0.0;
  double sample_weight_sum = 0.0;
  double training_loss = 0.0;
  friend bool operator==(const LeafNode&, const LeafNode&) = default;
};
struct LinearLeafNode {
  LinearLeafModel model;
  double sample_weight_sum = 0.0;
  double training_loss = 0.0;
  friend bool operator==(const LinearLeafNode&, const LinearLeafNode&) = default;
};
struct BranchNode {
  Split split;
  Box<Node> left;
  Box<Node> right;
  double gain = 0.0;
  double sample_weight_sum = 0.0;
  friend bool operator==(const BranchNode&, const BranchNode&);
};

// A tree node. Variants in declaration order.
struct Node {
  using Leaf = LeafNode;
  using LinearLeaf = LinearLeafNode;
  using Branch = BranchNode;

  using Form = std::variant<Leaf, LinearLeaf, Branch>;
  Form form;

  Node() = default;
  Node(Leaf v) : form(std::move(v)) {}        // NOLINT
  Node(LinearLeaf v) : form(std::move(v)) {}  // NOLINT
  Node(Branch v) : form(std::move(v)) {}      // NOLINT

  template <class T> bool is() const { return std::holds_alternative<T>(form); }
  template <class T> const T* as() const { return std::get_if<T>(&form); }
  template <class T> T* as() { return std::get_if<T>(&form); }

  friend bool operator==(const Node&, const Node&) = default;
};

inline bool operator==(const BranchNode& a, const BranchNode& b) {
  return a.split == b.split && *a.left == *b.left && *a.right == *b.right && a.gain == b.gain &&
         a.sample_weight_sum == b.sample_weight_sum;
}

// Builders for the common shapes (a branch's children are boxed).
inline Node make_leaf(double value, double sample_weight_sum = 0.0, double training_loss = 0.0) {
  return Node::Leaf{value, sample_weight_sum, training_loss};
}
inline Node make_branch(Split split, Node left, Node right, double gain = 0.0,
                        double sample_weight_sum = 0.0) {
  return Node::Branch{std::move(split), Box<Node>(std::move(left)), Box<Node>(std::move(right)), gain,
                      sample_weight_sum};
}
inline Split make_fuzzy(Split base, double bandwidth, FuzzyKernel kernel) {
  return Split::Fuzzy{Box<Split>(std::move(base)), bandwidth, kernel};
}

// One fitted tree; never empty.
struct Tree {
  Node root;
  friend bool operator==(const Tree&, const Tree&) = default;
};

// The compiled form of a tree of Axis branches and constant leaves, in pre-order (root = entry 0).
struct FlatNode {
  std::size_t feature = 0;
  double threshold = 0.0;
  std::size_t left = 0;
  std::size_t right = 0;
  double value = 0.0;
  bool is_leaf = false;
  friend bool operator==(const FlatNode&, const FlatNode&) = default;
};

struct FlatTree {
  std::vector<FlatNode> nodes;
  friend bool operator==(const FlatTree&, const FlatTree&) = default;
};

// A tree that is one Axis branch over two constant leaves.
struct Stump {
  std::size_t feature = 0;
  double threshold = 0.0;
  double left_value = 0.0;
  double right_value = 0.0;
  bool missing_goes_left = false;
  friend bool operator==(const Stump&, const Stump&) = default;
};

}  // namespace vantrel::core
