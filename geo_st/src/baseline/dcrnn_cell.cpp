#include "baseline/dcrnn_cell.hpp"

#include <algorithm>
#include <cmath>

#include "baseline/numeric.hpp"
#include "engine_support.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::size_t hidden_chunk = 8;

// out[j] = 0.0 + sum over i of x[i] * w[i * outputs + j], i ascending: one row of a dense layer with
// zero biases, the same operations in the same order as the layer over a block. Eight outputs at a
// time stay in registers across the inputs.
void dense_node_row(const double* x, const double* w, std::size_t inputs, std::size_t outputs, double* out) {
  std::size_t c = 0;
  for (; c + hidden_chunk <= outputs; c += hidden_chunk) {
    double acc[hidden_chunk];
    for (std::size_t j = 0; j < hidden_chunk; ++j) acc[j] = 0.0;
    for (std::size_t i = 0; i < inputs; ++i) {
      const double xi = x[i];
      const double* wi = w + i * outputs + c;
#pragma GCC unroll 8
      for (std::size_t j = 0; j < hidden_chunk; ++j) acc[j] += xi * wi[j];
    }
    for (std::size_t j = 0; j < hidden_chunk; ++j) out[c + j] = acc[j];
  }
  for (; c < outputs; ++c) {
    double acc = 0.0;
    for (std::size_t i = 0; i < inputs; ++i) acc += x[i] * w[i * outputs + c];
    out[c] = acc;
  }
}

}  // namespace

DcrnnCell::DcrnnCell(const CsrAdjacency& forward, const CsrAdjacency& reverse, std::size_t nodes, std::size_t steps,
                     std::size_t hidden, const std::vector<std::vector<double>>& encoder_weights,
                     const std::vector<std::vector<double>>& recurrent_weights,
                     const ComputeBackendSelection& selection)
    : forward_(forward),
      reverse_(reverse),
      nodes_(nodes),
      steps_(steps),
      hidden_(hidden),
      width_(checked_sum(checked_product(steps, 2), 2)),
      zero_bias_(hidden, 0.0),
      selection_(selection),
      accelerate_diffusion_(!is_cpu_selection(selection) && saturating_product(nodes, steps) > 16383),
      dense_on_cpu_(is_cpu_selection(selection) ||
                    std::max(saturating_product(saturating_product(nodes, width_), hidden),
                             saturating_product(saturating_product(nodes, hidden), hidden)) <= 16383) {
  // The dense layers take input-major weights: the weight from input i to unit k is row k, column i.
  encoder_ = sized_vector<double>(checked_product(width_, hidden_));
  recurrent_ = sized_vector<double>(checked_product(hidden_, hidden_));
  for (std::size_t k = 0; k < hidden_; ++k) {
    for (std::size_t i = 0; i < width_; ++i) encoder_[i * hidden_ + k] = encoder_weights[k][i];
    for (std::size_t j = 0; j < hidden_; ++j) recurrent_[j * hidden_ + k] = recurrent_weights[k][j];
  }
  if (accelerate_diffusion_) {
    forward_narrow_ = to_accelerated_csr(forward);
    reverse_narrow_ = to_accelerated_csr(reverse);
  }
}

void DcrnnCell::diffusion_features(std::span<const double> x, std::span<double> out, DcrnnScratch& scratch) const {
  const std::size_t d = width_;
  for (std::size_t n = 0; n < nodes_; ++n) {
    out[n * d] = x[n];
    out[n * d + d - 1] = 1.0;
  }
  scratch.power.resize(nodes_);
  scratch.next_power.resize(nodes_);
  for (int direction = 0; direction < 2; ++direction) {
    const CsrAdjacency& graph = direction == 0 ? forward_ : reverse_;
    const std::size_t offset = direction == 0 ? 1 : 1 + steps_;
    std::copy(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(nodes_), scratch.power.begin());
    for (std::size_t k = 0; k < steps_; ++k) {
      if (accelerate_diffusion_) {
        scratch.narrow.assign(scratch.power.begin(), scratch.power.end());
        const std::vector<float> result = accelerated_diffusion(
            selection_, direction == 0 ? *forward_narrow_ : *reverse_narrow_, 1, scratch.narrow);
        std::copy(result.begin(), result.end(), scratch.next_power.begin());
      } else {
        csr_row_product(graph, scratch.power, scratch.next_power);
      }
      std::swap(scratch.power, scratch.next_power);
      for (std::size_t n = 0; n < nodes_; ++n) out[n * d + offset + k] = scratch.power[n];
    }
  }
}

void DcrnnCell::step(std::span<double> state, std::span<const double> features, DcrnnScratch& scratch) const {
  if (dense_on_cpu_) {
    // Node by node: a node's next state depends only on its own features and state.
    scratch.z1.resize(hidden_);
    scratch.z2.resize(hidden_);
    double* z1 = scratch.z1.data();
    double* z2 = scratch.z2.data();
    for (std::size_t n = 0; n < nodes_; ++n) {
      double* s = state.data() + n * hidden_;
      dense_node_row(features.data() + n * width_, encoder_.data(), width_, hidden_, z1);
      dense_node_row(s, recurrent_.data(), hidden_, hidden_, z2);
      for (std::size_t k = 0; k < hidden_; ++k) s[k] = std::tanh(z2[k] * 0.35 + z1[k]);
    }
    return;
  }
  const std::size_t cells = nodes_ * hidden_;
  scratch.z1.resize(cells);
  scratch.z2.resize(cells);
  dense_layer_block(features, nodes_, encoder_, zero_bias_, width_, hidden_, &selection_, scratch.z1);
  dense_layer_block(state, nodes_, recurrent_, zero_bias_, hidden_, hidden_, &selection_, scratch.z2);
  for (std::size_t i = 0; i < cells; ++i) state[i] = std::tanh(scratch.z2[i] * 0.35 + scratch.z1[i]);
}

void DcrnnCell::readout_rows(std::span<const double> features, std::span<const double> state,
                             std::span<double> out) const {
  const std::size_t p = width_ + hidden_;
  for (std::size_t n = 0; n < nodes_; ++n) {
    std::copy_n(features.begin() + static_cast<std::ptrdiff_t>(n * width_), width_,
                out.begin() + static_cast<std::ptrdiff_t>(n * p));
    std::copy_n(state.begin() + static_cast<std::ptrdiff_t>(n * hidden_), hidden_,
                out.begin() + static_cast<std::ptrdiff_t>(n * p + width_));
  }
}

}  // namespace vantrel::geo_st
