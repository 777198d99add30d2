#pragma once

// One DCRNN recurrent cell over flat node-major blocks: diffusion features (N x D, D = 2K + 2),
// hidden states (N x Hd) and readout rows (N x P, P = D + Hd). Fit and forecast share it, so both
// compute every value the same way.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "baseline/accelerated_graph.hpp"
#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/csr_adjacency.hpp"

namespace vantrel::geo_st {

// Per-thread working space of a cell.
struct DcrnnScratch {
  std::vector<double> power;
  std::vector<double> next_power;
  std::vector<float> narrow;
  std::vector<double> z1;
  std::vector<double> z2;
};

class DcrnnCell {
 public:
  // The graphs and weight rows are the model's (or a fit's); the cell keeps references to the
  // graphs and the selection, which must outlive it.
  DcrnnCell(const CsrAdjacency& forward, const CsrAdjacency& reverse, std::size_t nodes, std::size_t steps,
            std::size_t hidden, const std::vector<std::vector<double>>& encoder_weights,
            const std::vector<std::vector<double>>& recurrent_weights, const ComputeBackendSelection& selection);

  std::size_t nodes() const { return nodes_; }
  std::size_t feature_width() const { return width_; }    // D
  std::size_t hidden() const { return hidden_; }          // Hd
  std::size_t readout_width() const { return width_ + hidden_; }  // P

  // The N x D diffusion features of one row of node values.
  void diffusion_features(std::span<const double> x, std::span<double> out, DcrnnScratch& scratch) const;

  // state <- tanh(Z1 + 0.35 Z2) from the diffusion features of the input row.
  void step(std::span<double> state, std::span<const double> features, DcrnnScratch& scratch) const;

  // Node n's readout row: its diffusion features, then its hidden state.
  void readout_rows(std::span<const double> features, std::span<const double> state, std::span<double> out) const;

 private:
  const CsrAdjacency& forward_;
  const CsrAdjacency& reverse_;
  std::size_t nodes_;
  std::size_t steps_;
  std::size_t hidden_;
  std::size_t width_;
  std::vector<double> encoder_;    // D x Hd, input-major
  std::vector<double> recurrent_;  // Hd x Hd, input-major
  std::vector<double> zero_bias_;
  const ComputeBackendSelection& selection_;
  bool accelerate_diffusion_;
  bool dense_on_cpu_;  // both dense layers of a step stay on the CPU
  std::optional<AcceleratedCsr> forward_narrow_;
  std::optional<AcceleratedCsr> reverse_narrow_;
};

}  // namespace vantrel::geo_st
