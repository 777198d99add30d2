#include "vantrel/accel/scalar_graph.hpp"

#include <cmath>

#include "vantrel/accel/error.hpp"

namespace vantrel::accel {

void validate_scalar_graph(const ScalarGraphNodes& graph) {
  const std::size_t n = graph.values.size();
  if (n == 0 || graph.opcodes.size() != n || graph.left.size() != n || graph.right.size() != n) {
    throw AcceleratorError("scalar graph arrays must be non-empty and have identical lengths");
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t opcode = graph.opcodes[i];
    if (opcode > scalar_opcode_max) {
      throw AcceleratorError("scalar graph contains an unknown opcode");
    }
    if (opcode >= 2 && graph.left[i] >= i) {
      throw AcceleratorError("scalar graph unary dependency must precede its output");
    }
    if (is_scalar_binary(opcode) && graph.right[i] >= i) {
      throw AcceleratorError("scalar graph binary dependency must precede its output");
    }
    if (is_scalar_leaf(opcode) && !std::isfinite(graph.values[i])) {
      throw AcceleratorError("scalar graph leaves must be finite");
    }
  }
}

}  // namespace vantrel::accel
