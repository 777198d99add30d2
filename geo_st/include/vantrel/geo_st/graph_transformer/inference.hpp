#pragma once

// One forecast pass of the graph transformer: the forward pass recorded and evaluated on the CPU,
// or, for the long-short fusion profile on an accelerator, recorded without values, flattened and
// evaluated by the accelerator's scalar-graph kernel.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/graph_transformer/config.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

// A tape as the accelerator takes it: one entry per node in every list.
struct ExportedScalarGraph {
  std::vector<float> initial_values;
  std::vector<std::uint8_t> opcodes;
  std::vector<std::uint32_t> left;
  std::vector<std::uint32_t> right;
  std::vector<std::uint32_t> parameter_ids;  // 0xFFFFFFFF for nodes that are no parameter leaf

  friend bool operator==(const ExportedScalarGraph&, const ExportedScalarGraph&) = default;
};

inline constexpr std::uint32_t no_parameter_id = 0xFFFFFFFFu;

// InvalidBackend "scalar tape exceeds the accelerator's 32-bit indices" for a tape of 2^32 nodes or
// more or a parameter index of 0xFFFFFFFF or more, rather than truncating them.
ExportedScalarGraph export_tape_arrays(const ScalarTape& tape);

// `horizons` rows of `nodes` normalised forecasts after the window.
std::vector<std::vector<double>> run_graph_transformer_inference(
    const TrainableGraphTransformerState& state, GraphTransformerProfile profile,
    std::span<const std::vector<double>> window, std::uint64_t window_length, const CsrAdjacency& adjacency,
    std::uint64_t origin, const ComputeBackendSelection& selection,
    std::optional<std::span<const std::vector<double>>> phases);

// The two read-outs of a pass: values stored on the tape, or the accelerator's values widened.
std::vector<std::vector<double>> read_tape_predictions(const ScalarTape& tape,
                                                       const std::vector<std::vector<std::uint64_t>>& predictions,
                                                       std::size_t horizons, std::size_t nodes);
std::vector<std::vector<double>> read_accelerator_predictions(
    std::span<const float> values, const std::vector<std::vector<std::uint64_t>>& predictions, std::size_t horizons,
    std::size_t nodes);

}  // namespace vantrel::geo_st
