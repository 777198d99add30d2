#pragma once

// Pretraining's loss and gradient for a chunk of nodes, computed over dense rows instead of a
// recorded tape. A chunk tape holds one leaf per parameter and then, node after node, the network
// and the loss terms; its reverse sweep gathers each adjoint from the node's uses, latest first.
// This computes every value the tape would hold with the same operations in the same order, and
// gathers every adjoint in the sweep's order with its rule that an adjoint of 0 passes nothing,
// so the chunk's loss and parameter adjoints equal the tape's bit for bit, without a 32-byte
// node per operation. Nodes run in reverse, each forward then reverse, so a chunk keeps one node's
// values at a time.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "graph_transformer/training/pretraining_chunk.hpp"
#include "graph_transformer/training/transformer_layer_sweep.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/state.hpp"

namespace vantrel::geo_st {

class MaskedSubseriesSweep {
 public:
  // Reads the state's parameters, which must outlive the sweep and stay unchanged.
  MaskedSubseriesSweep(const TrainableGraphTransformerState& state, const GraphTransformerParameterLayout& layout);

  // The chunk tape's accumulator value for nodes [first, last), and what its reverse sweep leaves
  // in the parameter leaves added to `adjoint` (one entry per parameter, written only inside
  // written_ranges()).
  double chunk(const PretrainingWindow& window, std::size_t first, std::size_t last, std::span<double> adjoint) const;

  // The parameter ranges a chunk's adjoints can reach, ascending.
  std::array<ParameterRange, 2> written_ranges() const;

 private:
  struct NodeRows;
  void node(const PretrainingWindow& window, std::size_t n, NodeRows& rows, std::vector<double>& terms,
            double* adjoint) const;

  const double* parameters_;
  GraphTransformerParameterLayout e_;
  std::size_t hidden_;
  std::size_t heads_;
  std::size_t patch_;      // P
  std::size_t positions_;  // positional rows
  SweepConstants constants_;
  std::vector<double> transposed_;
  std::array<SweepLayerBlocks, masked_subseries_encoder_layers + 1> layers_;  // the encoder's, then the decoder
  const double* projection_t_ = nullptr;  // encoder to decoder
};

}  // namespace vantrel::geo_st
