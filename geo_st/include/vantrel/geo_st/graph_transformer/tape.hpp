#pragma once

// The scalar reverse-mode tape of the graph transformer: an append-only list of 32-byte nodes.
// A node's value is computed as it is recorded, except on a record_only tape, which keeps 0.0 for
// every computed node and is evaluated by the accelerator after export. The opcode numbers are
// those of the accelerator's scalar graphs.

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::geo_st {

enum class TapeOp : std::uint64_t {
  Constant = 0,
  Parameter = 1,  // lhs: the parameter's index in the flat parameter vector
  Add = 2,
  Mul = 3,
  Div = 4,  // lhs / max(rhs, 1e-12), the floor taken for every value at or below it (NaN too)
  Tanh = 5,
  Exp = 6,
  Sqrt = 7,  // sqrt(max(lhs, 1e-12))
  Sin = 8,
  Sigmoid = 9,
  Max = 10,  // a NaN operand yields the other one
  Detach = 11,  // the value of lhs; no gradient passes
};

struct TapeNode {
  TapeOp op = TapeOp::Constant;
  std::uint64_t lhs = 0;
  std::uint64_t rhs = 0;
  double value = 0.0;
};

class ScalarTape {
 public:
  explicit ScalarTape(bool record_only = false) : record_only_(record_only) {}

  bool record_only() const noexcept { return record_only_; }
  std::uint64_t size() const noexcept { return nodes_.size(); }
  const std::vector<TapeNode>& nodes() const noexcept { return nodes_; }
  double value(std::uint64_t node) const { return nodes_[node].value; }

  // Room for `nodes` nodes in all, so that a tape of known size never grows past it.
  void reserve(std::uint64_t nodes) { nodes_.reserve(nodes); }
  std::uint64_t capacity() const noexcept { return nodes_.capacity(); }
  // Drops every node and keeps the room they took, for the next tape of a loop.
  void clear() noexcept { nodes_.clear(); }

  // Appends a leaf holding its value in both modes.
  std::uint64_t leaf(TapeOp op, std::uint64_t parameter, double value);
  // Appends an operation node; its value is computed unless the tape is record_only.
  std::uint64_t operation(TapeOp op, std::uint64_t lhs, std::uint64_t rhs = 0);

 private:
  std::vector<TapeNode> nodes_;
  bool record_only_;
};

// The floor of a divisor and of a square root's argument: 1e-12 for every value at or below it
// (NaN too).
inline double tape_floor(double v) { return v > 1e-12 ? v : 1e-12; }
// The value of a maximum node: a NaN operand yields the other one, ties the left.
inline double tape_larger(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a >= b ? a : b;
}

std::uint64_t tape_constant(ScalarTape& tape, double value);
// One parameter leaf per value, parameter indices first, first + 1, ...
std::vector<std::uint64_t> tape_parameter_leaves(ScalarTape& tape, std::span<const double> values, std::uint64_t first);
std::uint64_t tape_add(ScalarTape& tape, std::uint64_t a, std::uint64_t b);
std::uint64_t tape_mul(ScalarTape& tape, std::uint64_t a, std::uint64_t b);
std::uint64_t tape_div(ScalarTape& tape, std::uint64_t numerator, std::uint64_t denominator);
std::uint64_t tape_tanh(ScalarTape& tape, std::uint64_t a);
std::uint64_t tape_exp(ScalarTape& tape, std::uint64_t a);
std::uint64_t tape_sqrt(ScalarTape& tape, std::uint64_t a);
std::uint64_t tape_sin(ScalarTape& tape, std::uint64_t a);
std::uint64_t tape_sigmoid(ScalarTape& tape, std::uint64_t a);
std::uint64_t tape_max(ScalarTape& tape, std::uint64_t a, std::uint64_t b);
std::uint64_t tape_detach(ScalarTape& tape, std::uint64_t a);

// The reverse sweep from `loss` (adjoint 1.0): the gradient of every parameter below
// `parameter_count` reached by the tape's leaves.
std::vector<double> tape_gradients(const ScalarTape& tape, std::uint64_t loss, std::uint64_t parameter_count);
// The same sweep adding each leaf's adjoint to `gradient` (one entry per parameter) in the sweep's
// order, with `adjoint` as scratch space of any content: for a tape with one leaf per parameter,
// the sum of tape_gradients and `gradient`, with no vector of its own.
void tape_gradients_add(const ScalarTape& tape, std::uint64_t loss, std::span<double> gradient,
                        std::vector<double>& adjoint);

// ---- composite operations: fixed node patterns ----

// Column i in [lo, hi): 0 + sum over k below min(K, rows) of x[k] * W[k][i].
std::vector<std::uint64_t> tape_linear_rows(ScalarTape& tape, std::span<const std::uint64_t> x,
                                            std::span<const std::vector<std::uint64_t>> rows, std::size_t lo,
                                            std::size_t hi);
// 0 + sum over the shorter list of a[i] * b[i].
std::uint64_t tape_dot(ScalarTape& tape, std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);
// Softmax with a detached running maximum: 5n + 3 nodes.
std::vector<std::uint64_t> tape_softmax(ScalarTape& tape, std::span<const std::uint64_t> logits);
// max(x, 0) per node, a fresh constant 0 before each.
std::vector<std::uint64_t> tape_relu_vector(ScalarTape& tape, std::span<const std::uint64_t> nodes);
// Hash dropout at rate p: the decision depends only on seed, element and p.
std::uint64_t tape_dropout(ScalarTape& tape, std::uint64_t x, std::uint64_t seed, std::uint64_t element, bool training,
                           double p);

// The seed and element parts of a dropout over a row: seed (k << 48) ^ s, element
// base + r + (a * b + c) * w for position r of the range (wrapping arithmetic).
struct DropoutSite {
  std::uint64_t s = 0;
  std::uint64_t k = 0;
  std::uint64_t base = 0;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t c = 0;
  std::uint64_t w = 0;
};
// out_i = dropout(x[i], 0.3) + residual[i] for i in [lo, hi).
std::vector<std::uint64_t> tape_dropout_residual(ScalarTape& tape, std::span<const std::uint64_t> x,
                                                 std::span<const std::uint64_t> residual, std::size_t lo,
                                                 std::size_t hi, const DropoutSite& site, bool training);

// Folds over rows picking column j: the mean (per row: constant 1/n, acc + row[j] * it) and the
// population variance (per row: constant -1, d = row[j] + mean * -1, constant 1/n, acc + d*d * it).
std::uint64_t tape_accumulate_mean(ScalarTape& tape, std::uint64_t accumulator,
                                   std::span<const std::vector<std::uint64_t>> rows, std::size_t column, double count);
std::uint64_t tape_accumulate_variance(ScalarTape& tape, std::uint64_t accumulator,
                                       std::span<const std::vector<std::uint64_t>> rows, std::size_t column,
                                       std::uint64_t mean, double count);

// The dropout hash h = seed ^ (element * 0x9e3779b97f4a7c15), then xorshifts 13, 7, 17.
inline std::uint64_t dropout_hash(std::uint64_t seed, std::uint64_t element) {
  std::uint64_t h = seed ^ (element * 0x9e3779b97f4a7c15ULL);
  h ^= h << 13;
  h ^= h >> 7;
  h ^= h << 17;
  return h;
}
// round(10000 p), saturated: a value drops when its hash mod 10000 lies below it.
std::uint64_t dropout_threshold(double p);

}  // namespace vantrel::geo_st
