// Scalar expression graph: forward evaluation and one training step (reverse sweep plus an
// AdamW update with decoupled weight decay).
#include <cmath>
#include <vector>

#include "cpu/power.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::cpu {
namespace {

// max(x, floor) where a smaller or NaN x gives the floor.
float floored(float x) { return x >= scalar_graph_floor ? x : scalar_graph_floor; }

float forward_value(std::uint8_t opcode, float a, float b) {
  switch (static_cast<ScalarOpcode>(opcode)) {
    case ScalarOpcode::Add: return a + b;
    case ScalarOpcode::Multiply: return a * b;
    case ScalarOpcode::Divide: return a / floored(b);
    case ScalarOpcode::Tanh: return std::tanh(a);
    case ScalarOpcode::Exp: return std::exp(a);
    case ScalarOpcode::Sqrt: return std::sqrt(floored(a));
    case ScalarOpcode::Sin: return std::sin(a);
    case ScalarOpcode::Sigmoid: return 1.0f / (std::exp(-a) + 1.0f);
    case ScalarOpcode::Max:
      if (std::isnan(a)) return b;
      if (std::isnan(b)) return a;
      return b <= a ? a : b;
    case ScalarOpcode::Identity: return a;
    case ScalarOpcode::Constant:
    case ScalarOpcode::Parameter: break;
  }
  return a;
}

// Overwrites every non-leaf entry of `y` with its forward value, in node order.
void evaluate_in_place(const ScalarGraphNodes& graph, std::vector<float>& y) {
  for (std::size_t i = 0; i < y.size(); ++i) {
    const std::uint8_t opcode = graph.opcodes[i];
    if (is_scalar_leaf(opcode)) continue;
    const float a = y[graph.left[i]];
    // Unary nodes may carry any right index; only binary nodes read it.
    const float b = is_scalar_binary(opcode) ? y[graph.right[i]] : 0.0f;
    y[i] = forward_value(opcode, a, b);
  }
}

}  // namespace

std::vector<float> scalar_graph(const ScalarGraphNodes& graph) {
  std::vector<float> y(graph.values.begin(), graph.values.end());
  evaluate_in_place(graph, y);
  return y;
}

float scalar_graph_train_step(const ScalarGraphNodes& graph,
                              const ScalarGraphTrainingState& state) {
  const std::size_t n = graph.size();
  std::vector<float> y(graph.values.begin(), graph.values.end());
  for (std::size_t i = 0; i < n; ++i) {
    if (graph.opcodes[i] == static_cast<std::uint8_t>(ScalarOpcode::Parameter)) {
      y[i] = state.parameters[state.parameter_slots[i]];
    }
  }
  evaluate_in_place(graph, y);
  const float loss = y[state.loss_index];

  std::vector<float> adjoint(n, 0.0f);
  std::vector<float> gradient(state.parameters.size(), 0.0f);
  adjoint[state.loss_index] = 1.0f;
  for (std::size_t i = n; i-- > 0;) {
    const float g = adjoint[i];
    const auto opcode = static_cast<ScalarOpcode>(graph.opcodes[i]);
    if (opcode == ScalarOpcode::Constant) continue;
    if (opcode == ScalarOpcode::Parameter) {
      float& slot = gradient[state.parameter_slots[i]];
      slot = slot + g;
      continue;
    }
    const std::size_t l = graph.left[i];
    const float a = y[l];
    switch (opcode) {
      case ScalarOpcode::Add: {
        const std::size_t r = graph.right[i];
        adjoint[l] = adjoint[l] + g;
        adjoint[r] = adjoint[r] + g;
        break;
      }
      case ScalarOpcode::Multiply: {
        const std::size_t r = graph.right[i];
        const float b = y[r];
        adjoint[l] = adjoint[l] + b * g;
        adjoint[r] = adjoint[r] + g * a;
        break;
      }
      case ScalarOpcode::Divide: {
        const std::size_t r = graph.right[i];
        const float d = floored(y[r]);
        adjoint[l] = adjoint[l] + g / d;
        adjoint[r] = adjoint[r] - (g * a) / (d * d);
        break;
      }
      case ScalarOpcode::Tanh:
        adjoint[l] = adjoint[l] + g * (1.0f - y[i] * y[i]);
        break;
      case ScalarOpcode::Exp:
        adjoint[l] = adjoint[l] + g * y[i];
        break;
      case ScalarOpcode::Sqrt:
        adjoint[l] = adjoint[l] + g / (floored(y[i]) * 2.0f);
        break;
      case ScalarOpcode::Sin:
        adjoint[l] = adjoint[l] + g * std::cos(a);
        break;
      case ScalarOpcode::Sigmoid:
        adjoint[l] = adjoint[l] + (g * y[i]) * (1.0f - y[i]);
        break;
      case ScalarOpcode::Max: {
        const std::size_t r = graph.right[i];
        if (y[r] <= a) {
          adjoint[l] = adjoint[l] + g;
        } else {
          adjoint[r] = adjoint[r] + g;
        }
        break;
      }
      case ScalarOpcode::Identity:
        adjoint[l] = adjoint[l] + g;
        break;
      case ScalarOpcode::Constant:
      case ScalarOpcode::Parameter:
        break;
    }
  }

  const float c1 = 1.0f - integer_power(0.9f, state.step);
  const float c2 = 1.0f - integer_power(0.999f, state.step);
  for (std::size_t k = 0; k < state.parameters.size(); ++k) {
    const float h = gradient[k];
    const float m = h * 0.1f + state.first_moments[k] * 0.9f;
    state.first_moments[k] = m;
    const float v = (h * h) * 0.001f + state.second_moments[k] * 0.999f;
    state.second_moments[k] = v;
    const float p = state.parameters[k];
    const float adaptive = (m / c1) / (std::sqrt(v / c2) + 1e-8f);
    const float change = (state.weight_decay * p + adaptive) * state.learning_rate;
    state.parameters[k] = p - change;
  }
  return loss;
}

}  // namespace vantrel::accel::cpu
