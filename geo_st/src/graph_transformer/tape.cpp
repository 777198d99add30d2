#include "vantrel/geo_st/graph_transformer/tape.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace vantrel::geo_st {

std::uint64_t ScalarTape::leaf(TapeOp op, std::uint64_t parameter, double value) {
  nodes_.push_back(TapeNode{op, parameter, 0, value});
  return nodes_.size() - 1;
}

std::uint64_t ScalarTape::operation(TapeOp op, std::uint64_t lhs, std::uint64_t rhs) {
  double value = 0.0;
  if (!record_only_) {
    const std::uint64_t count = nodes_.size();
    const bool binary = op == TapeOp::Add || op == TapeOp::Mul || op == TapeOp::Div || op == TapeOp::Max;
    if (lhs >= count || (binary && rhs >= count)) {
      throw std::logic_error("scalar tape operand " + std::to_string(binary && rhs >= count ? rhs : lhs) +
                             " does not precede node " + std::to_string(count));
    }
    const double a = nodes_[lhs].value;
    const double b = binary ? nodes_[rhs].value : 0.0;
    switch (op) {
      case TapeOp::Add: value = a + b; break;
      case TapeOp::Mul: value = a * b; break;
      case TapeOp::Div: value = a / tape_floor(b); break;
      case TapeOp::Tanh: value = std::tanh(a); break;
      case TapeOp::Exp: value = std::exp(a); break;
      case TapeOp::Sqrt: value = std::sqrt(tape_floor(a)); break;
      case TapeOp::Sin: value = std::sin(a); break;
      case TapeOp::Sigmoid: value = 1.0 / (1.0 + std::exp(-a)); break;
      case TapeOp::Max: value = tape_larger(a, b); break;
      case TapeOp::Detach: value = a; break;
      case TapeOp::Constant:
      case TapeOp::Parameter:
        throw std::logic_error("scalar tape leaves are not operations");
    }
  }
  nodes_.push_back(TapeNode{op, lhs, rhs, value});
  return nodes_.size() - 1;
}

std::uint64_t tape_constant(ScalarTape& tape, double value) { return tape.leaf(TapeOp::Constant, 0, value); }

std::vector<std::uint64_t> tape_parameter_leaves(ScalarTape& tape, std::span<const double> values,
                                                 std::uint64_t first) {
  std::vector<std::uint64_t> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = tape.leaf(TapeOp::Parameter, first + i, values[i]);
  return out;
}

std::uint64_t tape_add(ScalarTape& tape, std::uint64_t a, std::uint64_t b) { return tape.operation(TapeOp::Add, a, b); }
std::uint64_t tape_mul(ScalarTape& tape, std::uint64_t a, std::uint64_t b) { return tape.operation(TapeOp::Mul, a, b); }
std::uint64_t tape_div(ScalarTape& tape, std::uint64_t numerator, std::uint64_t denominator) {
  return tape.operation(TapeOp::Div, numerator, denominator);
}
std::uint64_t tape_tanh(ScalarTape& tape, std::uint64_t a) { return tape.operation(TapeOp::Tanh, a); }
std::uint64_t tape_exp(ScalarTape& tape, std::uint64_t a) { return tape.operation(TapeOp::Exp, a); }
std::uint64_t tape_sqrt(ScalarTape& tape, std::uint64_t a) { return tape.operation(TapeOp::Sqrt, a); }
std::uint64_t tape_sin(ScalarTape& tape, std::uint64_t a) { return tape.operation(TapeOp::Sin, a); }
std::uint64_t tape_sigmoid(ScalarTape& tape, std::uint64_t a) { return tape.operation(TapeOp::Sigmoid, a); }
std::uint64_t tape_max(ScalarTape& tape, std::uint64_t a, std::uint64_t b) { return tape.operation(TapeOp::Max, a, b); }
std::uint64_t tape_detach(ScalarTape& tape, std::uint64_t a) { return tape.operation(TapeOp::Detach, a); }

std::vector<double> tape_gradients(const ScalarTape& tape, std::uint64_t loss, std::uint64_t parameter_count) {
  std::vector<double> gradient(parameter_count, 0.0);
  std::vector<double> adjoint;
  tape_gradients_add(tape, loss, gradient, adjoint);
  return gradient;
}

void tape_gradients_add(const ScalarTape& tape, std::uint64_t loss, std::span<double> gradient,
                        std::vector<double>& adjoint) {
  const std::vector<TapeNode>& nodes = tape.nodes();
  if (loss >= nodes.size()) throw std::logic_error("scalar tape loss node does not exist");
  const std::uint64_t parameter_count = gradient.size();
  // A scratch vector too small is released before its successor exists: the two never coexist.
  if (adjoint.capacity() < loss + 1) std::vector<double>().swap(adjoint);
  adjoint.assign(loss + 1, 0.0);
  adjoint[loss] = 1.0;
  // Nodes after the loss carry no adjoint; a zero adjoint adds nothing (and must not turn an
  // infinite operand into a NaN contribution).
  for (std::uint64_t i = loss + 1; i-- > 0;) {
    const double g = adjoint[i];
    if (g == 0.0) continue;
    const TapeNode& node = nodes[i];
    const double y = node.value;
    switch (node.op) {
      case TapeOp::Constant:
        break;
      case TapeOp::Parameter:
        if (node.lhs >= parameter_count) throw std::logic_error("scalar tape parameter index beyond the parameter count");
        gradient[node.lhs] += g;
        break;
      case TapeOp::Add:
        adjoint[node.lhs] += g;
        adjoint[node.rhs] += g;
        break;
      case TapeOp::Mul:
        adjoint[node.lhs] += g * nodes[node.rhs].value;
        adjoint[node.rhs] += g * nodes[node.lhs].value;
        break;
      case TapeOp::Div: {
        const double d = tape_floor(nodes[node.rhs].value);
        adjoint[node.lhs] += g / d;
        adjoint[node.rhs] -= g * nodes[node.lhs].value / (d * d);
        break;
      }
      case TapeOp::Tanh:
        adjoint[node.lhs] += g * (1.0 - y * y);
        break;
      case TapeOp::Exp:
        adjoint[node.lhs] += g * y;
        break;
      case TapeOp::Sqrt:
        adjoint[node.lhs] += g / (2.0 * (y > 1e-12 ? y : 1e-12));
        break;
      case TapeOp::Sin:
        adjoint[node.lhs] += g * std::cos(nodes[node.lhs].value);
        break;
      case TapeOp::Sigmoid:
        adjoint[node.lhs] += g * y * (1.0 - y);
        break;
      case TapeOp::Max:
        if (nodes[node.lhs].value >= nodes[node.rhs].value) {
          adjoint[node.lhs] += g;
        } else {
          adjoint[node.rhs] += g;
        }
        break;
      case TapeOp::Detach:
        break;
    }
  }
}

}  // namespace vantrel::geo_st
