#include "vantrel/geo_st/graph_transformer/inference.hpp"

#include <limits>

#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/encoder.hpp"
#include "vantrel/geo_st/graph_transformer/forward.hpp"

namespace vantrel::geo_st {

namespace {
[[noreturn]] void too_large() {
  throw GeoStError::invalid_backend("scalar tape exceeds the accelerator's 32-bit indices");
}
}  // namespace

ExportedScalarGraph export_tape_arrays(const ScalarTape& tape) {
  const std::vector<TapeNode>& nodes = tape.nodes();
  if (nodes.size() > std::numeric_limits<std::uint32_t>::max()) too_large();
  ExportedScalarGraph out;
  const std::size_t count = nodes.size();
  out.initial_values.resize(count);
  out.opcodes.resize(count);
  out.left.assign(count, 0);
  out.right.assign(count, 0);
  out.parameter_ids.assign(count, no_parameter_id);
  for (std::size_t i = 0; i < count; ++i) {
    const TapeNode& node = nodes[i];
    out.initial_values[i] = static_cast<float>(node.value);
    out.opcodes[i] = static_cast<std::uint8_t>(node.op);
    switch (node.op) {
      case TapeOp::Constant:
        break;
      case TapeOp::Parameter:
        if (node.lhs >= no_parameter_id) too_large();
        out.parameter_ids[i] = static_cast<std::uint32_t>(node.lhs);
        break;
      case TapeOp::Add:
      case TapeOp::Mul:
      case TapeOp::Div:
      case TapeOp::Max:
        // Operands precede their node, which has a 32-bit index.
        out.left[i] = static_cast<std::uint32_t>(node.lhs);
        out.right[i] = static_cast<std::uint32_t>(node.rhs);
        break;
      default:
        out.left[i] = static_cast<std::uint32_t>(node.lhs);
        break;
    }
  }
  return out;
}

std::vector<std::vector<double>> read_tape_predictions(const ScalarTape& tape,
                                                       const std::vector<std::vector<std::uint64_t>>& predictions,
                                                       std::size_t horizons, std::size_t nodes) {
  std::vector<std::vector<double>> rows(horizons, std::vector<double>(nodes));
  for (std::size_t k = 0; k < horizons; ++k) {
    for (std::size_t i = 0; i < nodes; ++i) rows[k][i] = tape.value(predictions[i][k]);
  }
  return rows;
}

std::vector<std::vector<double>> read_accelerator_predictions(
    std::span<const float> values, const std::vector<std::vector<std::uint64_t>>& predictions, std::size_t horizons,
    std::size_t nodes) {
  std::vector<std::vector<double>> rows(horizons, std::vector<double>(nodes));
  for (std::size_t k = 0; k < horizons; ++k) {
    for (std::size_t i = 0; i < nodes; ++i) rows[k][i] = values[predictions[i][k]];
  }
  return rows;
}

std::vector<std::vector<double>> run_graph_transformer_inference(
    const TrainableGraphTransformerState& state, GraphTransformerProfile profile,
    std::span<const std::vector<double>> window, std::uint64_t window_length, const CsrAdjacency& adjacency,
    std::uint64_t origin, const ComputeBackendSelection& selection,
    std::optional<std::span<const std::vector<double>>> phases) {
  const bool accelerate = profile == GraphTransformerProfile::LongShortFusion && !is_cpu_selection(selection);
  GraphTransformerForwardInput input;
  input.profile = profile;
  input.window = window.first(std::min<std::size_t>(window_length, window.size()));
  input.window_origin_steps = origin;
  input.adjacency = &adjacency;
  input.time_of_day_rows = phases;
  input.record_only = accelerate;
  FrozenPatchEncoding encoding;
  if (profile == GraphTransformerProfile::LongShortFusion) {
    encoding = encode_frozen_mst_patches(state, input.window, input.window.size(), &selection);
    input.lsttn_encoding = std::span<const float>(encoding.values);
    input.lsttn_encoding_count = encoding.patches;
  }
  GraphTransformerForwardOutput pass = graph_transformer_forward(state, input);
  encoding = FrozenPatchEncoding();
  if (!accelerate) return read_tape_predictions(pass.tape, pass.predictions, state.horizons, state.nodes);

  ExportedScalarGraph graph = export_tape_arrays(pass.tape);
  pass.tape = ScalarTape();
  std::vector<float> values;
  try {
    values = accel::accelerator_scalar_graph(
        selection, accel::ScalarGraphNodes{graph.initial_values, graph.opcodes, graph.left, graph.right});
  } catch (const accel::AcceleratorError& error) {
    throw GeoStError::invalid_backend(error.message());
  }
  return read_accelerator_predictions(values, pass.predictions, state.horizons, state.nodes);
}

}  // namespace vantrel::geo_st
