#include "deep/fit_support.hpp"

#include "stored_backend.hpp"

namespace vantrel::neural::detail {

std::vector<double> column_means(FeatureRows rows, std::size_t width) {
  std::vector<double> sums(width, 0.0);
  for (const std::vector<double>& row : rows) {
    for (std::size_t j = 0; j < width && j < row.size(); ++j) sums[j] = sums[j] + row[j];
  }
  const auto n = static_cast<double>(rows.size());
  for (double& s : sums) s = s / n;
  return sums;
}

void non_finite_fit(std::string_view key) {
  throw_invalid_argument("fit produced non-finite values in " + std::string(key));
}

void require_finite_network(const std::vector<double>& feature_means, const std::vector<double>& feature_weights,
                            double intercept, const std::vector<std::vector<double>>& hidden_weights,
                            const std::vector<double>& hidden_biases, const std::vector<double>& output_weights) {
  require_fit_finite(feature_means, "feature_means");
  require_fit_finite(feature_weights, "feature_weights");
  require_fit_finite(intercept, "intercept");
  require_fit_finite(hidden_weights, "hidden_weights");
  require_fit_finite(hidden_biases, "hidden_biases");
  require_fit_finite(output_weights, "output_weights");
}

accel::BackendSelection prediction_backend(const accel::BackendSelection& stored,
                                           accel::AcceleratorOperation operation) {
  return resolve_stored_backend(stored, operation);
}

std::vector<double> network_or_linear_scores(FeatureRows features, std::span<const double> offsets,
                                             const std::vector<double>& means, const std::vector<double>& weights,
                                             const std::vector<std::vector<double>>& hidden_weights,
                                             const std::vector<double>& hidden_biases,
                                             const std::vector<double>& output_weights,
                                             const accel::BackendSelection& stored) {
  if (!hidden_weights.empty()) {
    return score_tanh_network(prediction_backend(stored, accel::AcceleratorOperation::Dense), features, means,
                              hidden_weights, hidden_biases, output_weights, offsets);
  }
  return score_affine(prediction_backend(stored, accel::AcceleratorOperation::Affine), features, means, weights,
                      offsets);
}

}  // namespace vantrel::neural::detail
