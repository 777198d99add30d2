#pragma once

// The trainable masked-subseries transformer of the long-short fusion profile, recorded on a
// scalar tape for one node of one long-history window: patch tokens, four post-norm encoder
// layers, a one-layer decoder over the encoded and the mask tokens, and a linear reconstruction
// head. The frozen encoder reads the same blocks without a tape. Parameter p is read from the
// tape node leaf0 + p.

#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/state.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

using TapeNodes = std::vector<std::uint64_t>;

inline constexpr double masked_subseries_dropout = 0.1;
inline constexpr std::size_t masked_subseries_encoder_layers = 4;
// Seed salts of the attention weights' and the feed-forward output's dropout in a layer.
inline constexpr std::uint64_t masked_subseries_attention_salt = 0x6a09e667f3bcc909ULL;
inline constexpr std::uint64_t masked_subseries_feed_forward_salt = 0xa5a5a5a5a5a5a5a5ULL;

// The blocks of one post-norm transformer layer.
struct TransformerLayerBlocks {
  std::uint64_t query = 0;
  std::uint64_t key = 0;
  std::uint64_t value = 0;
  std::uint64_t output = 0;
  std::uint64_t feed_forward = 0;  // H -> 4H at the start, 4H -> H after it
  std::uint64_t norms = 0;         // gains and biases of the norm after attention, then after the feed-forward
};

// For every output j: bias_j + sum over inputs k of w_kj x_k, from the bias in input order; the
// block holds (inputs + 1) x `outputs` values, input-major, biases last.
TapeNodes tape_linear(ScalarTape& tape, std::uint64_t leaf0, std::uint64_t block, std::span<const std::uint64_t> x,
                      std::size_t outputs);

// Population layer norm (epsilon 1e-5) of x with gains at `offset` and biases after them.
TapeNodes tape_layer_norm(ScalarTape& tape, std::uint64_t leaf0, std::uint64_t offset, std::span<const std::uint64_t> x);

// One output token per input token; dropout at rate 0.1 on the attention weights, the attention
// output and the feed-forward output while training, seeded from `seed`.
std::vector<TapeNodes> tape_transformer_layer(ScalarTape& tape, std::uint64_t leaf0,
                                              const std::vector<TapeNodes>& tokens,
                                              const TransformerLayerBlocks& blocks, std::size_t hidden,
                                              std::size_t heads, std::uint64_t seed, bool training);

// The network of one node of one window, patches of `periodicity / 24` rows (at least 1).
class MaskedSubseriesNetwork {
 public:
  MaskedSubseriesNetwork(ScalarTape& tape, const TrainableGraphTransformerState& state,
                         const GraphTransformerParameterLayout& layout, std::uint64_t leaf0 = 0);

  // Token of patch `patch` of node `node`: the patch embedding of its window values plus the
  // patch's position, times sqrt(hidden), each element through dropout.
  TapeNodes visible_token(std::span<const std::vector<double>> window, std::size_t node, std::uint64_t patch,
                          std::uint64_t steps, bool training);

  // The visible patches' tokens (ascending) after the four encoder layers.
  std::vector<TapeNodes> encode(std::span<const std::vector<double>> window, std::size_t node,
                                std::span<const std::uint64_t> visible, std::uint64_t steps, bool training);

  // At least the tape nodes reconstruct() records for one node (every dropout counted as kept),
  // so that a tape can be given its room before it is recorded.
  static std::uint64_t node_bound(const TrainableGraphTransformerState& state, std::uint64_t visible,
                                  std::uint64_t masked, bool training);

  // The reconstruction of every masked patch (ascending), `patch width` nodes each.
  std::vector<TapeNodes> reconstruct(std::span<const std::vector<double>> window, std::size_t node,
                                     std::span<const std::uint64_t> visible, std::span<const std::uint64_t> masked,
                                     std::uint64_t steps, bool training);

 private:
  ScalarTape& tape_;
  GraphTransformerParameterLayout e_;  // a copy: callers may pass a temporary layout
  std::uint64_t leaf0_;
  std::size_t hidden_;
  std::size_t heads_;
  std::size_t patch_;      // P
  std::size_t positions_;  // NP
};

}  // namespace vantrel::geo_st
