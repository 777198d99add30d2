#include "graph_transformer/training/masked_subseries.hpp"

#include <cmath>

namespace vantrel::geo_st {

TapeNodes tape_linear(ScalarTape& tape, std::uint64_t leaf0, std::uint64_t block, std::span<const std::uint64_t> x,
                      std::size_t outputs) {
  TapeNodes out(outputs);
  const std::uint64_t bias = leaf0 + block + x.size() * outputs;
  for (std::size_t j = 0; j < outputs; ++j) {
    std::uint64_t acc = bias + j;
    for (std::size_t k = 0; k < x.size(); ++k) {
      acc = tape_add(tape, acc, tape_mul(tape, leaf0 + block + k * outputs + j, x[k]));
    }
    out[j] = acc;
  }
  return out;
}

TapeNodes tape_layer_norm(ScalarTape& tape, std::uint64_t leaf0, std::uint64_t offset,
                          std::span<const std::uint64_t> x) {
  const std::size_t h = x.size();
  const std::uint64_t share = tape_constant(tape, 1.0 / static_cast<double>(h));
  std::uint64_t mean = tape_constant(tape, 0.0);
  for (const std::uint64_t v : x) mean = tape_add(tape, mean, tape_mul(tape, v, share));
  TapeNodes centred(h);
  std::uint64_t variance = tape_constant(tape, 0.0);
  for (std::size_t i = 0; i < h; ++i) {
    const std::uint64_t minus_one = tape_constant(tape, -1.0);
    centred[i] = tape_add(tape, x[i], tape_mul(tape, mean, minus_one));
    variance = tape_add(tape, variance, tape_mul(tape, tape_mul(tape, centred[i], centred[i]), share));
  }
  const std::uint64_t deviation = tape_sqrt(tape, tape_add(tape, variance, tape_constant(tape, 1e-5)));
  TapeNodes out(h);
  for (std::size_t i = 0; i < h; ++i) {
    const std::uint64_t scaled = tape_mul(tape, tape_div(tape, centred[i], deviation), leaf0 + offset + i);
    out[i] = tape_add(tape, scaled, leaf0 + offset + h + i);
  }
  return out;
}

std::vector<TapeNodes> tape_transformer_layer(ScalarTape& tape, std::uint64_t leaf0,
                                              const std::vector<TapeNodes>& tokens,
                                              const TransformerLayerBlocks& blocks, std::size_t hidden,
                                              std::size_t heads, std::uint64_t seed, bool training) {
  const std::size_t n = tokens.size();
  const std::size_t h = hidden;
  std::vector<TapeNodes> queries(n), keys(n), values(n);
  for (std::size_t k = 0; k < n; ++k) {
    queries[k] = tape_linear(tape, leaf0, blocks.query, tokens[k], h);
    keys[k] = tape_linear(tape, leaf0, blocks.key, tokens[k], h);
    values[k] = tape_linear(tape, leaf0, blocks.value, tokens[k], h);
  }
  std::vector<TapeNodes> out(n);
  TapeNodes logits(n);
  for (std::size_t q = 0; q < n; ++q) {
    TapeNodes context(h);
    for (std::size_t j = 0; j < heads; ++j) {
      const std::size_t lo = j * h / heads;
      const std::size_t hi = (j + 1) * h / heads;
      const std::uint64_t scale = tape_constant(tape, 1.0 / std::sqrt(static_cast<double>(hi - lo)));
      for (std::size_t k = 0; k < n; ++k) {
        std::uint64_t dot = tape_constant(tape, 0.0);
        for (std::size_t d = lo; d < hi; ++d) dot = tape_add(tape, dot, tape_mul(tape, queries[q][d], keys[k][d]));
        logits[k] = tape_mul(tape, scale, dot);
      }
      TapeNodes weights = tape_softmax(tape, logits);
      for (std::size_t k = 0; k < n; ++k) {
        weights[k] = tape_dropout(tape, weights[k], seed ^ masked_subseries_attention_salt, (q * n + k) * heads + j, training,
                                  masked_subseries_dropout);
      }
      const TapeNodes head = tape_linear_rows(tape, weights, values, lo, hi);
      for (std::size_t d = lo; d < hi; ++d) context[d] = head[d - lo];
    }
    const TapeNodes attended = tape_linear(tape, leaf0, blocks.output, context, h);
    TapeNodes residual(h);
    for (std::size_t d = 0; d < h; ++d) {
      residual[d] = tape_add(tape, tokens[q][d],
                             tape_dropout(tape, attended[d], seed, q * h + d, training, masked_subseries_dropout));
    }
    const TapeNodes y = tape_layer_norm(tape, leaf0, blocks.norms, residual);
    const TapeNodes wide = tape_relu_vector(tape, tape_linear(tape, leaf0, blocks.feed_forward, y, 4 * h));
    const TapeNodes fed = tape_linear(tape, leaf0, blocks.feed_forward + 4 * h * (h + 1), wide, h);
    TapeNodes u(h);
    for (std::size_t d = 0; d < h; ++d) {
      u[d] = tape_add(tape, y[d],
                      tape_dropout(tape, fed[d], seed ^ masked_subseries_feed_forward_salt, q * h + d, training, masked_subseries_dropout));
    }
    out[q] = tape_layer_norm(tape, leaf0, blocks.norms + 2 * h, u);
  }
  return out;
}

namespace {

// Nodes of tape_transformer_layer over n tokens, a dropout counted as `d` nodes.
std::uint64_t layer_nodes(std::uint64_t n, std::uint64_t h, std::uint64_t heads, std::uint64_t d) {
  const std::uint64_t norm = 6 + 11 * h;
  const std::uint64_t attention = heads * (4 + 7 * n + n * d) + h * (4 * n + 1);
  const std::uint64_t per_query = attention + 2 * h * h + 2 * h * (d + 1) + 2 * norm + 16 * h * h + 8 * h;
  return 6 * n * h * h + n * per_query;
}

}  // namespace

std::uint64_t MaskedSubseriesNetwork::node_bound(const TrainableGraphTransformerState& state, std::uint64_t visible,
                                                 std::uint64_t masked, bool training) {
  const std::uint64_t h = state.hidden;
  const std::uint64_t heads = state.attention_heads;
  const std::uint64_t p = patch_length(state.periodicity);
  const std::uint64_t d = training ? 2 : 0;
  const std::uint64_t tokens = visible * (p + 2 * p * h + h * (3 + d)) + masked_subseries_encoder_layers * layer_nodes(visible, h, heads, d);
  const std::uint64_t decoder_inputs = 1 + visible * (2 * h * h + h) + masked * h * (2 + d);
  return tokens + decoder_inputs + layer_nodes(visible + masked, h, heads, d) + masked * p * 2 * h;
}

MaskedSubseriesNetwork::MaskedSubseriesNetwork(ScalarTape& tape, const TrainableGraphTransformerState& state,
                                               const GraphTransformerParameterLayout& layout, std::uint64_t leaf0)
    : tape_(tape),
      e_(layout),
      leaf0_(leaf0),
      hidden_(state.hidden),
      heads_(state.attention_heads),
      patch_(patch_length(state.periodicity)),
      positions_(patch_rows(state.context_window, state.periodicity)) {}

TapeNodes MaskedSubseriesNetwork::visible_token(std::span<const std::vector<double>> window, std::size_t node,
                                                std::uint64_t patch, std::uint64_t steps, bool training) {
  const std::size_t h = hidden_;
  TapeNodes inputs(patch_);
  for (std::size_t k = 0; k < patch_; ++k) inputs[k] = tape_constant(tape_, window[patch * patch_ + k][node]);
  const TapeNodes embedded = tape_linear(tape_, leaf0_, e_[34], inputs, h);
  const std::uint64_t position = leaf0_ + e_[32] + (patch % positions_) * h;
  const double gain = std::sqrt(static_cast<double>(h));
  TapeNodes token(h);
  for (std::size_t i = 0; i < h; ++i) {
    const std::uint64_t placed = tape_add(tape_, embedded[i], position + i);
    const std::uint64_t scaled = tape_mul(tape_, placed, tape_constant(tape_, gain));
    token[i] = tape_dropout(tape_, scaled, node ^ steps, patch * h + i, training, masked_subseries_dropout);
  }
  return token;
}

std::vector<TapeNodes> MaskedSubseriesNetwork::encode(std::span<const std::vector<double>> window, std::size_t node,
                                                      std::span<const std::uint64_t> visible, std::uint64_t steps,
                                                      bool training) {
  const std::size_t h = hidden_;
  const std::uint64_t s = h * (h + 1);
  std::vector<TapeNodes> tokens;
  tokens.reserve(visible.size());
  for (const std::uint64_t patch : visible) tokens.push_back(visible_token(window, node, patch, steps, training));
  for (std::size_t layer = 0; layer < masked_subseries_encoder_layers; ++layer) {
    const TransformerLayerBlocks blocks{e_[5] + layer * s,  e_[6] + layer * s,
                                        e_[7] + layer * s,  e_[37] + layer * s,
                                        e_[35] + layer * h * (8 * h + 5), e_[36] + layer * 4 * h};
    const std::uint64_t seed = (static_cast<std::uint64_t>(node) << 16) ^ steps ^ layer;
    tokens = tape_transformer_layer(tape_, leaf0_, tokens, blocks, h, heads_, seed, training);
  }
  return tokens;
}

std::vector<TapeNodes> MaskedSubseriesNetwork::reconstruct(std::span<const std::vector<double>> window,
                                                           std::size_t node, std::span<const std::uint64_t> visible,
                                                           std::span<const std::uint64_t> masked, std::uint64_t steps,
                                                           bool training) {
  const std::size_t h = hidden_;
  const std::vector<TapeNodes> encoded = encode(window, node, visible, steps, training);
  const std::uint64_t gain = tape_constant(tape_, std::sqrt(static_cast<double>(h)));
  std::vector<TapeNodes> inputs;
  inputs.reserve(encoded.size() + masked.size());
  for (const TapeNodes& token : encoded) {
    TapeNodes projected = tape_linear(tape_, leaf0_, e_[38], token, h);
    for (std::uint64_t& v : projected) v = tape_mul(tape_, v, gain);
    inputs.push_back(std::move(projected));
  }
  const std::uint64_t seed = (static_cast<std::uint64_t>(node) << 32) ^ steps;
  for (const std::uint64_t patch : masked) {
    const std::uint64_t position = leaf0_ + e_[32] + (patch % positions_) * h;
    TapeNodes token(h);
    for (std::size_t i = 0; i < h; ++i) {
      const std::uint64_t placed = tape_add(tape_, leaf0_ + e_[31] + i, position + i);
      token[i] = tape_mul(tape_, tape_dropout(tape_, placed, seed, patch * h + i, training, masked_subseries_dropout),
                          gain);
    }
    inputs.push_back(std::move(token));
  }
  const TransformerLayerBlocks decoder{e_[39], e_[40], e_[41], e_[42], e_[43], e_[44]};
  const std::vector<TapeNodes> decoded = tape_transformer_layer(
      tape_, leaf0_, inputs, decoder, h, heads_, (static_cast<std::uint64_t>(node) << 48) ^ steps, training);
  std::vector<TapeNodes> out(masked.size(), TapeNodes(patch_));
  const std::uint64_t head = leaf0_ + e_[33];
  for (std::size_t rank = 0; rank < masked.size(); ++rank) {
    const TapeNodes& z = decoded[encoded.size() + rank];
    for (std::size_t k = 0; k < patch_; ++k) {
      std::uint64_t acc = head + patch_ * h + k;
      for (std::size_t d = 0; d < h; ++d) acc = tape_add(tape_, acc, tape_mul(tape_, head + k * h + d, z[d]));
      out[rank][k] = acc;
    }
  }
  return out;
}

}  // namespace vantrel::geo_st
