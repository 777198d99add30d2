#include "graph_transformer/linear_attention.hpp"

#include <algorithm>

namespace vantrel::geo_st {

std::vector<std::uint64_t> tape_l2_normalize(ScalarTape& tape, std::span<const std::uint64_t> x) {
  std::uint64_t acc = tape_constant(tape, 1e-12);
  for (const std::uint64_t v : x) acc = tape_add(tape, acc, tape_mul(tape, v, v));
  const std::uint64_t norm = tape_sqrt(tape, acc);
  std::vector<std::uint64_t> out(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) out[k] = tape_div(tape, x[k], norm);
  return out;
}

LinearAttentionState linear_attention_state(ScalarTape& tape, std::span<const std::vector<std::uint64_t>> keys,
                                            std::span<const std::vector<std::uint64_t>> values) {
  std::vector<std::vector<std::uint64_t>> normalized(keys.size());
  for (std::size_t r = 0; r < keys.size(); ++r) normalized[r] = tape_l2_normalize(tape, keys[r]);
  LinearAttentionState state;
  const std::size_t width = normalized.empty() ? 0 : normalized.front().size();
  state.count = keys.size();
  state.ksum.resize(width);
  for (std::size_t a = 0; a < width; ++a) {
    std::uint64_t acc = tape_constant(tape, 0.0);
    for (const auto& key : normalized) acc = tape_add(tape, acc, key[a]);
    state.ksum[a] = acc;
  }
  const std::size_t pairs = std::min(normalized.size(), values.size());
  state.kv.assign(width, std::vector<std::uint64_t>(width));
  for (std::size_t a = 0; a < width; ++a) {
    for (std::size_t c = 0; c < width; ++c) {
      std::uint64_t acc = tape_constant(tape, 0.0);
      for (std::size_t r = 0; r < pairs; ++r) acc = tape_add(tape, acc, tape_mul(tape, normalized[r][a], values[r][c]));
      state.kv[a][c] = acc;
    }
  }
  return state;
}

std::vector<std::uint64_t> linear_attention_readout(ScalarTape& tape, std::span<const std::uint64_t> query,
                                                    const LinearAttentionState& state,
                                                    std::span<const std::uint64_t> anchor) {
  const std::vector<std::uint64_t> q = tape_l2_normalize(tape, query);
  const std::uint64_t count = tape_constant(tape, static_cast<double>(state.count));
  const std::uint64_t denominator = tape_add(tape, tape_dot(tape, q, state.ksum), count);
  const std::size_t width = state.kv.size();
  std::vector<std::uint64_t> out(width);
  for (std::size_t c = 0; c < width; ++c) {
    std::uint64_t acc = tape_mul(tape, count, anchor[c]);
    for (std::size_t a = 0; a < width; ++a) acc = tape_add(tape, acc, tape_mul(tape, q[a], state.kv[a][c]));
    out[c] = tape_div(tape, acc, denominator);
  }
  return out;
}

}  // namespace vantrel::geo_st
