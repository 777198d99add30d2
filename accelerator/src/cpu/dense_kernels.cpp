// Affine scores, dense layer and pair scores on the calling thread. Sums run in index order
// from negative zero, one rounding per operation.
#include <cmath>

#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::cpu {

std::vector<double> affine_scores(std::span<const double> features, std::size_t rows,
                                  std::size_t cols, std::span<const double> means,
                                  std::span<const double> weights,
                                  std::span<const double> intercepts) {
  std::vector<double> scores(rows, 0.0);
  for (std::size_t r = 0; r < rows; ++r) {
    const double* row = features.data() + r * cols;
    double sum = -0.0;
    for (std::size_t k = 0; k < cols; ++k) {
      const double centred = row[k] - means[k];
      const double term = centred * weights[k];
      sum = sum + term;
    }
    scores[r] = sum + intercepts[r];
  }
  return scores;
}

std::vector<float> dense_layer(std::span<const float> features, std::size_t rows,
                               std::size_t cols, std::span<const float> weights,
                               std::span<const float> biases) {
  const std::size_t out_dim = biases.size();
  std::vector<float> out(rows * out_dim, 0.0f);
  for (std::size_t r = 0; r < rows; ++r) {
    const float* row = features.data() + r * cols;
    float* acc = out.data() + r * out_dim;
    for (std::size_t o = 0; o < out_dim; ++o) acc[o] = biases[o];
    // Input-major sweep over contiguous weight rows; every output still accumulates its terms
    // from the bias in input order, so the result is that of the per-output loop.
    for (std::size_t k = 0; k < cols; ++k) {
      const float x = row[k];
      const float* w = weights.data() + k * out_dim;
      for (std::size_t o = 0; o < out_dim; ++o) {
        const float term = x * w[o];
        acc[o] = acc[o] + term;
      }
    }
  }
  return out;
}

std::vector<double> pair_scores(std::span<const float> embeddings, std::size_t nodes,
                                std::size_t dim, std::span<const NodePair> pairs) {
  std::vector<double> scores(pairs.size(), 0.0);
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const float* source = embeddings.data() + pairs[p].first * dim;
    const float* target = embeddings.data() + pairs[p].second * dim;
    double dot = -0.0;
    for (std::size_t k = 0; k < dim; ++k) {
      const double term = static_cast<double>(target[k]) * static_cast<double>(source[k]);
      dot = dot + term;
    }
    scores[p] = 1.0 / (1.0 + std::exp(-dot));
  }
  return scores;
}

}  // namespace vantrel::accel::cpu
