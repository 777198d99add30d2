// Row routing through fitted trees, for the three row forms (plain dense rows, dataset rows, NumPy
// array rows). The forms differ only in how a value is read and what counts as missing, so every
// rule is written once over an accessor.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {

std::string_view fuzzy_kernel_name(FuzzyKernel kernel) {
  switch (kernel) {
    case FuzzyKernel::Linear: return "Linear";
    case FuzzyKernel::Gaussian: return "Gaussian";
    case FuzzyKernel::Exponential: return "Exponential";
    case FuzzyKernel::Bisquare: return "Bisquare";
    case FuzzyKernel::Epanechnikov: return "Epanechnikov";
    case FuzzyKernel::Tricube: return "Tricube";
  }
  return "Linear";
}

namespace {

bool ids_share_any(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  if (a.empty() || b.empty()) return false;
  const bool a_sorted = std::is_sorted(a.begin(), a.end());
  const bool b_sorted = std::is_sorted(b.begin(), b.end());
  if (a_sorted && b_sorted) {
    // One merged walk over both ascending lists.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
      if (a[i] == b[j]) return true;
      if (a[i] < b[j]) ++i; else ++j;
    }
    return false;
  }
  if (b_sorted) {
    for (auto id : a) if (std::binary_search(b.begin(), b.end(), id)) return true;
    return false;
  }
  if (a_sorted) {
    for (auto id : b) if (std::binary_search(a.begin(), a.end(), id)) return true;
    return false;
  }
  for (auto id : a) if (std::find(b.begin(), b.end(), id) != b.end()) return true;
  return false;
}

// Phase of v on a circle of circumference p (p > 0 and finite): the remainder with the sign of v,
// moved into [0, p).
inline double phase(double v, double p) {
  double m = std::fmod(v, p);
  if (m < 0.0) m += p;
  return m;
}

inline bool on_arc(double xm, double sm, double em) {
  return em >= sm ? (sm <= xm && xm <= em) : (xm >= sm || xm <= em);
}

inline bool periodic_valid(double p) { return std::isfinite(p) && p > 0.0; }

struct DenseAccess {
  std::span<const double> row;
  bool get(std::size_t c, double& out) const {
    if (c >= row.size()) return false;
    out = row[c];
    return std::isfinite(out);
  }
  bool sparse_list_left(const Split::SparseListContainsAny& s) const { return s.missing_goes_left; }
  std::span<const double> dense() const { return row; }
};

struct DatasetAccess {
  const Dataset& dataset;
  std::size_t r;
  bool get(std::size_t c, double& out) const {
    // A dataset holds no missing values; a column beyond the matrix (a malformed model) reads as
    // missing rather than outside the row.
    if (c >= dataset.cols()) return false;
    out = dataset.value(r, c);
    return true;
  }
  bool sparse_list_left(const Split::SparseListContainsAny& s) const {
    if (s.ids.empty()) return s.missing_goes_left;
    if (s.sparse_feature >= dataset.sparse_set_count()) return false;
    const SparseSetColumn& column = dataset.sparse_sets()[s.sparse_feature];
    if (r >= column.size()) return false;
    return ids_share_any(column[r], s.ids);
  }
  std::span<const double> dense() const { return dataset.row(r); }
};

struct ArrayAccess {
  const ArrayRows& in;
  std::size_t r;
  bool get(std::size_t c, double& out) const {
    if (c >= in.cols) return false;
    const std::size_t at = r * in.cols + c;
    if (at >= in.values.size()) return false;
    out = in.values[at];
    return std::isfinite(out);
  }
  bool sparse_list_left(const Split::SparseListContainsAny& s) const {
    if (s.ids.empty()) return s.missing_goes_left;
    const std::size_t f = s.sparse_feature;
    if (f >= in.sparse_offsets.size() || f >= in.sparse_ids.size()) return false;
    const auto& offsets = in.sparse_offsets[f];
    const auto& ids = in.sparse_ids[f];
    if (offsets.size() < r + 2) return false;
    const std::uint64_t begin = offsets[r];
    const std::uint64_t end = offsets[r + 1];
    if (begin >= end || end > ids.size()) return false;
    return ids_share_any(std::span<const std::uint64_t>(ids.data() + begin, end - begin), s.ids);
  }
  std::span<const double> dense() const {
    const std::size_t begin = std::min(r * in.cols, in.values.size());
    const std::size_t len = std::min(in.cols, in.values.size() - begin);
    return in.values.subspan(begin, len);
  }
};

template <class Access>
bool goes_left_impl(const Split& split, const Access& a) {
  switch (split.form.index()) {
    case 0: {
      const auto& s = *std::get_if<Split::Axis>(&split.form);
      double x;
      if (!a.get(s.feature, x)) return s.missing_goes_left;
      return x <= s.threshold;
    }
    case 1: {
      const auto& s = *std::get_if<Split::Diagonal2D>(&split.form);
      double x, y;
      if (!a.get(s.x_feature, x) || !a.get(s.y_feature, y)) return s.missing_goes_left;
      return x * s.normal_x + y * s.normal_y <= s.threshold;
    }
    case 2: {
      const auto& s = *std::get_if<Split::Gaussian2D>(&split.form);
      double x, y;
      if (!a.get(s.x_feature, x) || !a.get(s.y_feature, y)) return s.missing_goes_left;
      const double dx = x - s.center_x;
      const double dy = y - s.center_y;
      return std::sqrt(dx * dx + dy * dy) <= s.radius;
    }
    case 3: {
      const auto& s = *std::get_if<Split::PeriodicInterval>(&split.form);
      double x;
      if (!a.get(s.feature, x)) return s.missing_goes_left;
      if (!periodic_valid(s.period)) return false;
      return on_arc(phase(x, s.period), phase(s.start, s.period), phase(s.end, s.period));
    }
    case 4: {
      const auto& s = *std::get_if<Split::SparseSetContainsAny>(&split.form);
      double x;
      if (!a.get(s.feature, x)) return s.missing_goes_left;
      return contains_id(s.ids, x);
    }
    case 5: return a.sparse_list_left(*std::get_if<Split::SparseListContainsAny>(&split.form));
    default: return goes_left_impl(*std::get_if<Split::Fuzzy>(&split.form)->base, a);
  }
}

template <class Access>
std::optional<double> signed_distance_impl(const Split& split, const Access& a) {
  switch (split.form.index()) {
    case 0: {
      const auto& s = *std::get_if<Split::Axis>(&split.form);
      double x;
      if (!a.get(s.feature, x)) return std::nullopt;
      return x - s.threshold;
    }
    case 1: {
      const auto& s = *std::get_if<Split::Diagonal2D>(&split.form);
      double x, y;
      if (!a.get(s.x_feature, x) || !a.get(s.y_feature, y)) return std::nullopt;
      return (x * s.normal_x + y * s.normal_y) - s.threshold;
    }
    case 2: {
      const auto& s = *std::get_if<Split::Gaussian2D>(&split.form);
      double x, y;
      if (!a.get(s.x_feature, x) || !a.get(s.y_feature, y)) return std::nullopt;
      const double dx = x - s.center_x;
      const double dy = y - s.center_y;
      return std::sqrt(dx * dx + dy * dy) - s.radius;
    }
    case 3: {
      const auto& s = *std::get_if<Split::PeriodicInterval>(&split.form);
      double x;
      if (!a.get(s.feature, x)) return std::nullopt;
      const double p = s.period;
      // No circle to measure on: the distance is undefined and fuzzy routing sends the row right.
      if (!periodic_valid(p)) return std::numeric_limits<double>::quiet_NaN();
      // Normalised twice so that a remainder that rounds up to p becomes 0.
      const double xm = phase(phase(x, p), p);
      const double sm = phase(phase(s.start, p), p);
      const double em = phase(phase(s.end, p), p);
      auto circ = [p](double u, double v) {
        const double d = std::fabs(u - v);
        return std::min(d, p - d);
      };
      const double dist = std::min(circ(xm, sm), circ(xm, em));
      return on_arc(xm, sm, em) ? -dist : dist;
    }
    default: return std::nullopt;
  }
}

template <class Access>
RoutingWeights routing_weights_impl(const Split& split, const Access& a) {
  const auto* fuzzy = std::get_if<Split::Fuzzy>(&split.form);
  if (fuzzy == nullptr) return goes_left_impl(split, a) ? RoutingWeights{1.0, 0.0} : RoutingWeights{0.0, 1.0};
  const Split& base = *fuzzy->base;
  const auto d = signed_distance_impl(base, a);
  if (!d) return goes_left_impl(base, a) ? RoutingWeights{1.0, 0.0} : RoutingWeights{0.0, 1.0};
  return fuzzy_weights(*d, fuzzy->bandwidth, fuzzy->kernel);
}

template <class Access>
double evaluate_impl(const Node& node, const Access& a) {
  const Node* at = &node;
  // Hard branches are walked iteratively; only a row shared by both sides recurses.
  for (;;) {
    switch (at->form.index()) {
      case 0: return std::get_if<Node::Leaf>(&at->form)->value;
      case 1: return evaluate_linear_leaf(std::get_if<Node::LinearLeaf>(&at->form)->model, a.dense());
      default: break;
    }
    const auto& branch = *std::get_if<Node::Branch>(&at->form);
    if (!branch.split.is<Split::Fuzzy>()) {
      at = goes_left_impl(branch.split, a) ? branch.left.get() : branch.right.get();
      continue;
    }
    const auto [wl, wr] = routing_weights_impl(branch.split, a);
    if (wl == 0.0) return wr * evaluate_impl(*branch.right, a);
    const double left = evaluate_impl(*branch.left, a);
    if (wr == 0.0) return wl * left;
    return wr * evaluate_impl(*branch.right, a) + wl * left;
  }
}

bool flatten_into(const Node& node, std::vector<FlatNode>& out) {
  if (const auto* leaf = node.as<Node::Leaf>()) {
    FlatNode entry;
    entry.is_leaf = true;
    entry.value = leaf->value;
    out.push_back(entry);
    return true;
  }
  const auto* branch = node.as<Node::Branch>();
  if (branch == nullptr) return false;
  const auto* axis = branch->split.as<Split::Axis>();
  if (axis == nullptr) return false;
  const std::size_t self = out.size();
  FlatNode entry;
  entry.feature = axis->feature;
  entry.threshold = axis->threshold;
  out.push_back(entry);
  out[self].left = out.size();
  if (!flatten_into(*branch->left, out)) return false;
  out[self].right = out.size();
  return flatten_into(*branch->right, out);
}

}  // namespace

bool contains_id(std::span<const std::uint64_t> ids, double x) {
  if (!(x >= 0.0)) return false;  // negative or NaN; -0 passes as id 0
  constexpr double two_pow_64 = 18446744073709551616.0;
  const std::uint64_t id = x >= two_pow_64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(x);
  if (static_cast<double>(id) != x) return false;
  if (std::is_sorted(ids.begin(), ids.end())) return std::binary_search(ids.begin(), ids.end(), id);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

RoutingWeights fuzzy_weights(double d, double h, FuzzyKernel kernel) {
  if (std::isnan(d)) return {0.0, 1.0};
  if (!std::isfinite(h) || h <= 0.0 || std::fabs(d) >= h) return d <= 0.0 ? RoutingWeights{1.0, 0.0} : RoutingWeights{0.0, 1.0};
  const double t = std::clamp(d / h, -1.0, 1.0);
  const double u = std::fabs(t);
  double k = 0.0;
  switch (kernel) {
    case FuzzyKernel::Linear: k = 1.0 - u; break;
    case FuzzyKernel::Gaussian: {
      const double z = 2.5 * u;
      k = std::exp(-0.5 * (z * z));
      break;
    }
    case FuzzyKernel::Exponential: k = std::exp(-3.0 * u); break;
    case FuzzyKernel::Bisquare: {
      const double q = 1.0 - t * t;
      k = q * q;
      break;
    }
    case FuzzyKernel::Epanechnikov: k = 1.0 - t * t; break;
    case FuzzyKernel::Tricube: {
      const double q = 1.0 - u * u * u;
      k = q * q * q;
      break;
    }
  }
  const double w = std::clamp(k, 0.0, 1.0);
  const double s = d <= 0.0 ? 1.0 : 0.0;
  const double left = 0.5 * w + (1.0 - w) * s;
  return {left, 1.0 - left};
}

double evaluate_linear_leaf(const LinearLeafModel& model, std::span<const double> dense_values) {
  const std::size_t n = std::min(model.coefficients.size(), model.features.size());
  double v = model.intercept;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t f = model.features[i];
    if (f >= dense_values.size()) return model.intercept;
    v = v + model.coefficients[i] * dense_values[f];
  }
  return v;
}

bool goes_left_dense(const Split& split, std::span<const double> row) { return goes_left_impl(split, DenseAccess{row}); }
std::optional<double> signed_distance_dense(const Split& split, std::span<const double> row) {
  return signed_distance_impl(split, DenseAccess{row});
}
RoutingWeights routing_weights_dense(const Split& split, std::span<const double> row) {
  return routing_weights_impl(split, DenseAccess{row});
}
double evaluate_node_dense(const Node& node, std::span<const double> row) { return evaluate_impl(node, DenseAccess{row}); }

bool goes_left_dataset(const Split& split, const Dataset& dataset, std::size_t row) {
  return goes_left_impl(split, DatasetAccess{dataset, row});
}
std::optional<double> signed_distance_dataset(const Split& split, const Dataset& dataset, std::size_t row) {
  return signed_distance_impl(split, DatasetAccess{dataset, row});
}
RoutingWeights routing_weights_dataset(const Split& split, const Dataset& dataset, std::size_t row) {
  return routing_weights_impl(split, DatasetAccess{dataset, row});
}
double evaluate_node_dataset(const Node& node, const Dataset& dataset, std::size_t row) {
  return evaluate_impl(node, DatasetAccess{dataset, row});
}

bool goes_left_array(const Split& split, const ArrayRows& input, std::size_t row) {
  return goes_left_impl(split, ArrayAccess{input, row});
}
std::optional<double> signed_distance_array(const Split& split, const ArrayRows& input, std::size_t row) {
  return signed_distance_impl(split, ArrayAccess{input, row});
}
RoutingWeights routing_weights_array(const Split& split, const ArrayRows& input, std::size_t row) {
  return routing_weights_impl(split, ArrayAccess{input, row});
}
double predict_row(const Node& node, const ArrayRows& input, std::size_t row) {
  return evaluate_impl(node, ArrayAccess{input, row});
}

bool node_uses_sparse_list(const Node& node) {
  const auto* branch = node.as<Node::Branch>();
  if (branch == nullptr) return false;
  const Split* split = &branch->split;
  while (const auto* fuzzy = split->as<Split::Fuzzy>()) split = fuzzy->base.get();
  if (split->is<Split::SparseListContainsAny>()) return true;
  return node_uses_sparse_list(*branch->left) || node_uses_sparse_list(*branch->right);
}

std::optional<FlatTree> flatten_tree(const Node& node) {
  FlatTree tree;
  if (!flatten_into(node, tree.nodes)) return std::nullopt;
  return tree;
}

std::optional<Stump> stump_of(const Tree& tree) {
  const auto* branch = tree.root.as<Node::Branch>();
  if (branch == nullptr) return std::nullopt;
  const auto* axis = branch->split.as<Split::Axis>();
  const auto* left = branch->left->as<Node::Leaf>();
  const auto* right = branch->right->as<Node::Leaf>();
  if (axis == nullptr || left == nullptr || right == nullptr) return std::nullopt;
  return Stump{axis->feature, axis->threshold, left->value, right->value, axis->missing_goes_left};
}

void add_stump_outputs(const Stump& stump, double left_value, double right_value, std::size_t first,
                       std::size_t count, std::size_t cols, std::span<const double> values,
                       std::span<double> predictions) {
  const double missing_value = stump.missing_goes_left ? left_value : right_value;
  const double* data = values.data();
  double* out = predictions.data();
  for (std::size_t i = first; i < first + count; ++i) {
    const double x = data[i * cols + stump.feature];
    const double chosen = !std::isfinite(x) ? missing_value : (x <= stump.threshold ? left_value : right_value);
    out[i] += chosen;
  }
}

}  // namespace vantrel::core
