#pragma once

// The long-short fusion profile's supervised sample over dense rows: the periodic graph
// convolutions of the frozen encoder's lagged states, every node's long-trend convolution over its
// patch encoding, the short-term graph WaveNet branch over the recent rows, the fusion MLP, the
// direct head and the sample's weighted smoothed absolute error, forward and reverse (see
// dense_window.hpp for what "as the tape" means).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "graph_transformer/training/dense_buffers.hpp"
#include "graph_transformer/training/dense_diffusion.hpp"
#include "graph_transformer/training/dense_window.hpp"
#include "vantrel/geo_st/graph_transformer/training/frozen_cache.hpp"

namespace vantrel::geo_st {

inline constexpr double long_short_dropout = 0.3;

// max(v, 0) as the tape's maximum against a constant 0.
inline double rectified_value(double v) { return v >= 0.0 ? v : 0.0; }

// The sample's loss cells, [node][horizon]: a cell counts when its weight is not 0.
struct LsttnLossCells {
  std::size_t horizon = 0;
  DenseVector weights;
  DenseVector targets;
  double share = 1.0;  // 1 / max(sum of the weights, 1)
};

struct LongShortSample {
  std::span<const float> encoding;  // patches x n x h, patch-major
  std::uint64_t patches = 0;
  std::optional<std::span<const std::vector<double>>> time_of_day;  // one row of phases per window row
};

// The sample's loss with its gradient in w.gradient; stops early once a value is not finite.
double long_short_fusion_dense(DenseWindow& w, const LongShortSample& sample, const LsttnLossCells& cells);

// The supervised sample's loss and gradient from the dense pass (beside the sample context, in
// frozen_cache.cpp), or std::nullopt when the tape must record it: a value that is not finite.
std::optional<LsttnGradient> dense_lsttn_sample_gradient(const LsttnSampleContext& context, std::uint64_t origin);

// The short-term branch: the recent rows (signal and time of day) through eight causal gated
// layers with alternating dilations 1 and 2, each followed by a graph convolution over the three
// supports, a dropout residual and a normalisation over positions and nodes; the skip sum of all
// layers at its last position gives every node's short-term vector.
class ShortBranch {
 public:
  // The stored and reverse supports are the caller's and must outlive reverse().
  void forward(DenseWindow& w, const DenseSupport& forward, const DenseSupport& backward,
               const std::optional<std::span<const std::vector<double>>>& time_of_day);
  // From the short-term vectors' adjoints (n x h), the branch's gradients.
  void reverse(DenseWindow& w, const double* out_adjoint);

  DenseVector out;  // n x h

 private:
  struct Layer {
    std::size_t dilation = 1;
    std::size_t positions = 0;  // of its input
    std::size_t outputs = 0;
    std::size_t first = 0;       // the first output position computed (the last layer's only feeds the skip)
    std::uint64_t base = 0;
    DenseVector combined;      // 2h x 2h filter and gate weights interleaved, then 2h biases
    DenseVector rows;          // [p][node]: early then late input, 2h
    DenseVector squashed, sigmoid, gated;  // [p][node][u]
    DenseVector inputs, diffused;          // per position: n x 7h and the six diffusions
    DenseVector convolved;     // [p][node][u]
    std::vector<unsigned char> kept;   // [p][node][u]
    DenseVector centred, quotient;  // [p][node][u], the normalisation's
    DenseVector mean, deviation;    // h
  };

  void layer_forward(DenseWindow& w, std::size_t l, const DenseVector& x, DenseVector& next);
  // From the adjoints of the layer's normalised outputs: the residuals' shares of the input's
  // adjoints (x_adjoint, zeros before) and the convolution's of the gated values'.
  void layer_reverse(DenseWindow& w, std::size_t l, const DenseVector& out_adjoint,
                     DenseVector& gated_adjoint, DenseVector& x_adjoint);

  const DenseSupport* forward_ = nullptr;
  const DenseSupport* backward_ = nullptr;
  AdaptiveSupport adaptive_;
  std::size_t recent_ = 0;
  DenseVector channels_;   // recent x n x 2
  std::vector<DenseVector> inputs_;  // each layer's input, [p][node][u]
  Layer layers_[8];
  DenseVector skip_, first_, rectified_skip_, rectified_first_;  // n x h
  DenseVector adaptive_adjoint_;
};

}  // namespace vantrel::geo_st
