#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel::accel {

// Node kinds of a scalar expression graph; the numeric values are the stored opcodes.
enum class ScalarOpcode : std::uint8_t {
  Constant = 0,   // leaf: value[i]
  Parameter = 1,  // leaf: value[i], or parameters[slot[i]] when training
  Add = 2,
  Multiply = 3,
  Divide = 4,  // a / max(b, 1e-12)
  Tanh = 5,
  Exp = 6,
  Sqrt = 7,  // sqrt(max(a, 1e-12))
  Sin = 8,
  Sigmoid = 9,  // 1 / (exp(-a) + 1)
  Max = 10,     // NaN operand yields the other; backward: all to left when b <= a
  Identity = 11,
};

inline constexpr std::uint8_t scalar_opcode_max = 11;

// Floor of the divide and square-root opcodes (the float nearest to 1e-12).
inline constexpr float scalar_graph_floor = 1e-12f;

constexpr bool is_scalar_leaf(std::uint8_t opcode) { return opcode <= 1; }
constexpr bool is_scalar_binary(std::uint8_t opcode) {
  return opcode == 2 || opcode == 3 || opcode == 4 || opcode == 10;
}

// A topologically ordered graph of n nodes as four parallel arrays. Operands must precede the
// node; unary nodes and leaves never read `right`, leaves never read `left`.
struct ScalarGraphNodes {
  std::span<const float> values;
  std::span<const std::uint8_t> opcodes;
  std::span<const std::uint32_t> left;
  std::span<const std::uint32_t> right;

  std::size_t size() const { return values.size(); }
};

// What one training step needs besides the graph. The three state arrays are updated in place.
struct ScalarGraphTrainingState {
  std::span<const std::uint32_t> parameter_slots;  // n entries; read for parameter nodes only
  std::size_t loss_index = 0;
  std::span<float> parameters;
  std::span<float> first_moments;
  std::span<float> second_moments;
  float learning_rate = 0.0f;
  float weight_decay = 0.0f;
  std::uint32_t step = 1;
};

// Structural checks shared by evaluation and training; throws AcceleratorError.
void validate_scalar_graph(const ScalarGraphNodes& graph);

}  // namespace vantrel::accel
