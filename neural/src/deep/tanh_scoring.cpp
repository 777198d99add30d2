// Batched scoring of the deep models: the tanh network through the dense layer, the linear model
// through the affine scores.
#include <algorithm>
#include <cmath>
#include <limits>

#include "deep/accelerator_calls.hpp"
#include "numeric.hpp"
#include "vantrel/neural/deep/kit.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

std::vector<double> effective_feature_weights(const std::vector<std::vector<double>>& hidden_weights,
                                              std::span<const double> output_weights, std::size_t width) {
  std::vector<double> out(width, 0.0);
  for (std::size_t k = 0; k < hidden_weights.size(); ++k) {
    const double v = k < output_weights.size() ? output_weights[k] : 0.0;
    const std::vector<double>& row = hidden_weights[k];
    for (std::size_t j = 0; j < std::min(width, row.size()); ++j) out[j] = out[j] + v * row[j];
  }
  return out;
}

std::vector<double> score_tanh_network(const accel::BackendSelection& selection, FeatureRows rows,
                                       std::span<const double> means,
                                       const std::vector<std::vector<double>>& hidden_weights,
                                       std::span<const double> hidden_biases, std::span<const double> output_weights,
                                       std::span<const double> offsets) {
  const std::size_t hidden = hidden_weights.size();
  if (offsets.size() != rows.size() || hidden_biases.size() != hidden) {
    throw_invalid_argument("invalid batched tanh-network shape");
  }
  const std::uint64_t workload =
      detail::saturating_mul(detail::saturating_mul(rows.size(), means.size()), static_cast<std::uint64_t>(hidden));
  const accel::BackendSelection runner =
      detail::workload_selection(selection, workload, accel::AcceleratorOperation::Dense);

  // Rows cut to the means; a row whose cut width differs from the first one's becomes not-a-number
  // values, which the dense layer refuses with its own message, as it would a ragged row.
  const std::size_t width = rows.empty() ? 0 : std::min(rows.front().size(), means.size());
  accel::Matrix<float> inputs = accel::Matrix<float>::filled(rows.size(), width);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<double>& row = rows[i];
    float* target = inputs.values.data() + i * width;
    if (std::min(row.size(), means.size()) != width) {
      std::fill(target, target + width, std::numeric_limits<float>::quiet_NaN());
      continue;
    }
    for (std::size_t j = 0; j < width; ++j) target[j] = static_cast<float>(row[j] - means[j]);
  }
  // Input-major weights: entry [l][k] joins centred feature l to hidden unit k.
  std::vector<float> weights(detail::allocatable<float>(means.size() * hidden), 0.0f);
  for (std::size_t k = 0; k < hidden; ++k) {
    const std::vector<double>& row = hidden_weights[k];
    for (std::size_t l = 0; l < std::min(row.size(), means.size()); ++l) weights[l * hidden + k] = static_cast<float>(row[l]);
  }
  std::vector<float> biases(hidden);
  for (std::size_t k = 0; k < hidden; ++k) biases[k] = static_cast<float>(hidden_biases[k]);

  const accel::Matrix<float> activations = detail::dense(runner, inputs.view(), weights, biases);
  const std::size_t used = std::min(hidden, output_weights.size());
  std::vector<double> scores(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const float* a = activations.values.data() + i * hidden;
    double sum = 0.0;
    for (std::size_t k = 0; k < used; ++k) sum = sum + output_weights[k] * static_cast<double>(std::tanh(a[k]));
    scores[i] = sum + offsets[i];
  }
  return scores;
}

std::vector<double> score_affine(const accel::BackendSelection& selection, FeatureRows rows,
                                 std::span<const double> means, std::span<const double> weights,
                                 std::span<const double> offsets) {
  const std::uint64_t workload = detail::saturating_mul(rows.size(), weights.size());
  const accel::BackendSelection runner =
      detail::workload_selection(selection, workload, accel::AcceleratorOperation::Affine);
  const accel::Matrix<double> matrix = accel::matrix_from_rows(rows);
  return detail::affine_scores(runner, matrix.view(), means, weights, offsets);
}

}  // namespace vantrel::neural
