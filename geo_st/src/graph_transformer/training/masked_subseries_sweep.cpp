#include "graph_transformer/training/masked_subseries_sweep.hpp"

#include <algorithm>
#include <cmath>

#include "graph_transformer/training/sweep_kernels.hpp"
#include "vantrel/geo_st/graph_transformer/training/pretraining.hpp"

namespace vantrel::geo_st {

namespace subseries_sweep {

// Appends the transpose of the weights of an `in` x `out` block (its biases left out).
const double* append_transposed(std::vector<double>& to, const double* w, std::size_t in, std::size_t out) {
  const std::size_t at = to.size();
  to.resize(at + in * out);
  for (std::size_t j = 0; j < out; ++j) {
    for (std::size_t k = 0; k < in; ++k) to[at + j * in + k] = w[k * out + j];
  }
  return to.data() + at;
}

}  // namespace subseries_sweep

// One node's forward values and reverse rows, reused from node to node of a chunk.
struct MaskedSubseriesSweep::NodeRows {
  std::array<SweepLayerRecord, masked_subseries_encoder_layers + 1> layers;
  SweepLayerScratch scratch;
  std::vector<double> patch_values;             // visible x P
  std::vector<unsigned char> token_kept;        // visible x H
  std::vector<unsigned char> mask_kept;         // masked x H
  std::vector<double> reconstruction;           // masked x P
  std::vector<double> scaled, errors;           // per loss term: scale x difference, and the smoothed error
  std::vector<double> adjoint_a, adjoint_b;     // tokens x H, the adjoints passed between stages
  std::vector<double> rows;                     // max(visible, masked) x H
};

MaskedSubseriesSweep::MaskedSubseriesSweep(const TrainableGraphTransformerState& state,
                                           const GraphTransformerParameterLayout& layout)
    : parameters_(state.parameters.data()),
      e_(layout),
      hidden_(state.hidden),
      heads_(state.attention_heads),
      patch_(patch_length(state.periodicity)),
      positions_(patch_rows(state.context_window, state.periodicity)),
      constants_(SweepConstants::of(state.hidden, std::all_of(state.parameters.begin(), state.parameters.end(),
                                                               [](double v) { return std::isfinite(v); }))) {
  using subseries_sweep::append_transposed;
  const std::size_t h = hidden_;
  const std::uint64_t s = h * (h + 1);
  const std::size_t layers = masked_subseries_encoder_layers + 1;
  transposed_.reserve(layers * 12 * h * h + h * h);
  for (std::size_t l = 0; l < layers; ++l) {
    TransformerLayerBlocks at;
    if (l < masked_subseries_encoder_layers) {
      at = {e_[5] + l * s, e_[6] + l * s, e_[7] + l * s, e_[37] + l * s, e_[35] + l * h * (8 * h + 5),
            e_[36] + l * 4 * h};
    } else {
      at = {e_[39], e_[40], e_[41], e_[42], e_[43], e_[44]};
    }
    layers_[l].at = at;
  }
  // Transposes are appended only after the reservation above, so the pointers stay valid.
  for (SweepLayerBlocks& b : layers_) {
    b.query_t = append_transposed(transposed_, parameters_ + b.at.query, h, h);
    b.key_t = append_transposed(transposed_, parameters_ + b.at.key, h, h);
    b.value_t = append_transposed(transposed_, parameters_ + b.at.value, h, h);
    b.output_t = append_transposed(transposed_, parameters_ + b.at.output, h, h);
    b.wide_t = append_transposed(transposed_, parameters_ + b.at.feed_forward, h, 4 * h);
    b.narrow_t = append_transposed(transposed_, parameters_ + b.at.feed_forward + 4 * h * (h + 1), 4 * h, h);
  }
  projection_t_ = append_transposed(transposed_, parameters_ + e_[38], h, h);
}

std::array<ParameterRange, 2> MaskedSubseriesSweep::written_ranges() const { return pretraining_parameter_ranges(e_); }

double MaskedSubseriesSweep::chunk(const PretrainingWindow& window, std::size_t first, std::size_t last,
                                   std::span<double> adjoint) const {
  NodeRows rows;
  std::vector<std::vector<double>> terms(last - first);
  // The tape records node after node; its sweep meets the last node first.
  for (std::size_t n = last; n-- > first;) node(window, n, rows, terms[n - first], adjoint.data());
  double loss = 0.0;
  for (const std::vector<double>& node_terms : terms) {
    for (const double t : node_terms) loss = loss + t;
  }
  return loss;
}

void MaskedSubseriesSweep::node(const PretrainingWindow& window, std::size_t n, NodeRows& w,
                                std::vector<double>& terms, double* adjoint) const {
  const std::size_t h = hidden_;
  const std::size_t p = patch_;
  const std::size_t visible = window.visible.size();
  const std::size_t masked = window.masked.size();
  const std::uint64_t steps = window.steps;
  const SweepConstants& c = constants_;
  const double* theta = parameters_;
  bool any = false;
  for (const std::uint64_t m : window.masked) {
    for (std::size_t k = 0; k < p; ++k) any = any || pretraining_observed(window.rows[m * p + k][n], window.zero);
  }
  // A node without an observed masked value adds no term: nothing reads its network.
  if (!any) return;

  // Visible tokens: patch embedding plus position, times sqrt(H), through dropout.
  const std::size_t encoder_layers = masked_subseries_encoder_layers;
  SweepLayerRecord& input = w.layers[0];
  input.shape(visible, 0, h, heads_);
  w.patch_values.resize(visible * p);
  w.token_kept.resize(visible * h);
  w.rows.resize(std::max(visible, masked) * h);
  for (std::size_t v = 0; v < visible; ++v) {
    for (std::size_t k = 0; k < p; ++k) w.patch_values[v * p + k] = window.rows[window.visible[v] * p + k][n];
  }
  sweep_dense(theta + e_[34], p, h, w.patch_values.data(), visible, w.rows.data());
  for (std::size_t v = 0; v < visible; ++v) {
    const std::uint64_t patch = window.visible[v];
    const double* position = theta + e_[32] + (patch % positions_) * h;
    for (std::size_t i = 0; i < h; ++i) {
      const double scaled = (w.rows[v * h + i] + position[i]) * c.gain;
      const bool kept = c.keeps(n ^ steps, patch * h + i);
      w.token_kept[v * h + i] = kept;
      input.x[v * h + i] = kept ? scaled * c.keep_scale : 0.0;
    }
  }
  for (std::size_t l = 0; l < encoder_layers; ++l) {
    SweepLayerRecord& layer = w.layers[l];
    if (l > 0) {
      layer.shape(visible, 0, h, heads_);
      layer.x = w.layers[l - 1].out;
    }
    const std::uint64_t seed = (static_cast<std::uint64_t>(n) << 16) ^ steps ^ l;
    sweep_layer_forward(theta, layers_[l], h, heads_, seed, c, layer);
  }

  // Decoder inputs: the encoded tokens projected, then the mask tokens; only the mask tokens'
  // outputs are read, so only their queries are evaluated.
  const std::vector<double>& encoded = w.layers[encoder_layers - 1].out;
  SweepLayerRecord& decoder = w.layers[encoder_layers];
  decoder.shape(visible + masked, visible, h, heads_);
  sweep_dense(theta + e_[38], h, h, encoded.data(), visible, w.rows.data());
  for (std::size_t t = 0; t < visible * h; ++t) decoder.x[t] = w.rows[t] * c.gain;
  w.mask_kept.resize(masked * h);
  const std::uint64_t mask_seed = (static_cast<std::uint64_t>(n) << 32) ^ steps;
  for (std::size_t r = 0; r < masked; ++r) {
    const std::uint64_t patch = window.masked[r];
    const double* position = theta + e_[32] + (patch % positions_) * h;
    for (std::size_t i = 0; i < h; ++i) {
      const double placed = theta[e_[31] + i] + position[i];
      const bool kept = c.keeps(mask_seed, patch * h + i);
      w.mask_kept[r * h + i] = kept;
      decoder.x[(visible + r) * h + i] = (kept ? placed * c.keep_scale : 0.0) * c.gain;
    }
  }
  sweep_layer_forward(theta, layers_[encoder_layers], h, heads_, (static_cast<std::uint64_t>(n) << 48) ^ steps, c,
                      decoder);

  // Reconstruction head and the loss terms of the observed values.
  const double* head = theta + e_[33];
  w.reconstruction.resize(masked * p);
  for (std::size_t r = 0; r < masked; ++r) {
    const double* z = &decoder.out[r * h];
    for (std::size_t k = 0; k < p; ++k) {
      double acc = head[p * h + k];
      for (std::size_t d = 0; d < h; ++d) acc = acc + head[k * h + d] * z[d];
      w.reconstruction[r * p + k] = acc;
    }
  }
  w.scaled.clear();
  w.errors.clear();
  for (std::size_t r = 0; r < masked; ++r) {
    for (std::size_t k = 0; k < p; ++k) {
      const double y = window.rows[window.masked[r] * p + k][n];
      if (!pretraining_observed(y, window.zero)) continue;
      const double scaled = (w.reconstruction[r * p + k] + -y) * window.target_scale;
      const double smoothed = scaled * scaled + 1e-12;
      const double error = std::sqrt(tape_floor(smoothed));
      w.scaled.push_back(scaled);
      w.errors.push_back(error);
      terms.push_back(window.share * error);
    }
  }

  // Reverse: the loss terms (each term's adjoint is 1), last first.
  std::vector<double>& reconstruction_adjoint = w.reconstruction;  // its values are no longer read
  std::size_t term = terms.size();
  for (std::size_t r = masked; r-- > 0;) {
    for (std::size_t k = p; k-- > 0;) {
      const double y = window.rows[window.masked[r] * p + k][n];
      if (!pretraining_observed(y, window.zero)) {
        reconstruction_adjoint[r * p + k] = 0.0;
        continue;
      }
      --term;
      const double error = w.errors[term];
      const double error_adjoint = 0.0 + 1.0 * window.share;
      const double smoothed_adjoint = 0.0 + error_adjoint / (2.0 * tape_floor(error));
      const double scaled = w.scaled[term];
      double scaled_adjoint = 0.0 + adjoint_product(smoothed_adjoint, scaled);
      scaled_adjoint = scaled_adjoint + adjoint_product(smoothed_adjoint, scaled);
      reconstruction_adjoint[r * p + k] = 0.0 + adjoint_product(scaled_adjoint, window.target_scale);
    }
  }
  // Head, last masked patch and offset first.
  const std::size_t tokens = visible + masked;
  w.adjoint_a.assign(masked * h, 0.0);
  double* z_adjoint = w.adjoint_a.data();
  double* head_adjoint = adjoint + e_[33];
  for (std::size_t r = masked; r-- > 0;) {
    const double* z = &decoder.out[r * h];
    for (std::size_t k = p; k-- > 0;) {
      const double g = reconstruction_adjoint[r * p + k];
      if (g == 0.0) continue;
      head_adjoint[p * h + k] = head_adjoint[p * h + k] + g;
      for (std::size_t d = h; d-- > 0;) {
        head_adjoint[k * h + d] = head_adjoint[k * h + d] + g * z[d];
        z_adjoint[r * h + d] = z_adjoint[r * h + d] + g * head[k * h + d];
      }
    }
  }
  w.adjoint_b.resize(tokens * h);
  sweep_layer_reverse(theta, layers_[encoder_layers], h, heads_, c, decoder, z_adjoint, w.adjoint_b.data(), adjoint,
                      w.scratch);
  const double* input_adjoint = w.adjoint_b.data();
  // Mask tokens (recorded after the projections), last first.
  double* mask_adjoint = adjoint + e_[31];
  for (std::size_t r = masked; r-- > 0;) {
    double* position_adjoint = adjoint + e_[32] + (window.masked[r] % positions_) * h;
    for (std::size_t i = h; i-- > 0;) {
      if (!w.mask_kept[r * h + i]) continue;
      const double dropped_adjoint = adjoint_product(input_adjoint[(visible + r) * h + i], c.gain);
      const double placed_adjoint = adjoint_product(dropped_adjoint, c.keep_scale);
      mask_adjoint[i] = mask_adjoint[i] + placed_adjoint;
      position_adjoint[i] = position_adjoint[i] + placed_adjoint;
    }
  }
  // Projections of the encoded tokens.
  for (std::size_t t = 0; t < visible * h; ++t) w.rows[t] = adjoint_product(input_adjoint[t], c.gain);
  sweep_dense_parameters(encoded.data(), visible, h, h, w.rows.data(), adjoint + e_[38]);
  w.adjoint_a.assign(visible * h, 0.0);
  sweep_dense_inputs(projection_t_, h, h, w.rows.data(), visible, c.finite_weights, w.adjoint_a.data());
  // The encoder, last layer first; each layer's input adjoints are the previous one's output
  // adjoints.
  std::vector<double>* out_adjoint = &w.adjoint_a;
  std::vector<double>* x_adjoint = &w.adjoint_b;
  for (std::size_t l = encoder_layers; l-- > 0;) {
    x_adjoint->resize(visible * h);
    sweep_layer_reverse(theta, layers_[l], h, heads_, c, w.layers[l], out_adjoint->data(), x_adjoint->data(),
                        adjoint, w.scratch);
    std::swap(out_adjoint, x_adjoint);
  }
  // Visible tokens, last first: dropout, the sqrt(H) product, the position, the patch embedding.
  const double* token_adjoint = out_adjoint->data();
  for (std::size_t v = visible; v-- > 0;) {
    double* position_adjoint = adjoint + e_[32] + (window.visible[v] % positions_) * h;
    for (std::size_t i = h; i-- > 0;) {
      double placed_adjoint = 0.0;
      if (w.token_kept[v * h + i]) {
        const double scaled_adjoint = adjoint_product(token_adjoint[v * h + i], c.keep_scale);
        placed_adjoint = adjoint_product(scaled_adjoint, c.gain);
      }
      position_adjoint[i] = position_adjoint[i] + placed_adjoint;
      w.rows[v * h + i] = 0.0 + placed_adjoint;
    }
  }
  sweep_dense_parameters(w.patch_values.data(), visible, p, h, w.rows.data(), adjoint + e_[34]);
}

}  // namespace vantrel::geo_st
