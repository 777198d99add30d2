#include "vantrel/neural/deep/service_residual.hpp"

#include <cmath>

#include "deep/accelerator_calls.hpp"
#include "deep/fit_support.hpp"
#include "vantrel/neural/deep/hashes.hpp"
#include "vantrel/neural/deep/kit.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {
// The 0.9 quantile of the standard normal distribution.
constexpr double band_quantile = 1.2815515655446004;
}  // namespace

DeepServiceResidualArtifact fit_service_residual(const std::vector<DeepServiceResidualRow>& rows,
                                                 std::optional<std::string_view> backend) {
  const accel::BackendSelection selection = detail::select_backend_for(backend, detail::network_operations);
  if (rows.empty()) throw_invalid_argument("service residual rows cannot be empty");
  const std::size_t d = rows.front().features.size();
  for (const DeepServiceResidualRow& row : rows) {
    if (row.features.size() != d) throw_invalid_argument("all service residual feature rows must have the same width");
  }
  const std::size_t n = rows.size();
  std::vector<std::vector<double>> features(n);
  std::vector<double> residuals(n);
  double residual_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const DeepServiceResidualRow& row = rows[i];
    // One non-finite value would train a network of not-a-number values.
    if (!std::isfinite(row.baseline_value) || (row.actual_value && !std::isfinite(*row.actual_value))) {
      throw_invalid_argument("service residual values must be finite");
    }
    features[i] = row.features;
    residuals[i] = row.actual_value ? *row.actual_value - row.baseline_value : 0.0;
    residual_sum = residual_sum + residuals[i];
  }
  std::vector<double> means = detail::column_means(features, d);
  const double mean_residual = residual_sum / static_cast<double>(n);

  TanhMlpParameters network = train_tanh_regressor(features, residuals, mean_residual, means, selection);

  double squares = 0.0;
  for (const double r : residuals) squares = squares + (r - mean_residual) * (r - mean_residual);

  DeepServiceResidualArtifact artifact;
  artifact.model_class = "ServiceTimeResidualModel";
  artifact.model_version = "1";
  artifact.feature_weights = effective_feature_weights(network.hidden_weights, network.output_weights, d);
  artifact.feature_means = std::move(means);
  artifact.intercept = network.output_bias;
  artifact.baseline_weight = 1.0;
  artifact.hidden_weights = std::move(network.hidden_weights);
  artifact.hidden_biases = std::move(network.hidden_biases);
  artifact.output_weights = std::move(network.output_weights);
  artifact.residual_scale = std::sqrt(squares / static_cast<double>(n));
  artifact.schema_hash = schema_hash_text("service_residual", d);
  artifact.backend = selection;

  detail::require_finite_network(artifact.feature_means, artifact.feature_weights, artifact.intercept,
                                 artifact.hidden_weights, artifact.hidden_biases, artifact.output_weights);
  detail::require_fit_finite(artifact.residual_scale, "residual_scale");
  return artifact;
}

std::vector<DeepServiceResidualPrediction> predict_service_residual(const DeepServiceResidualArtifact& artifact,
                                                                    const std::vector<DeepServiceResidualRow>& rows) {
  if (rows.empty()) return {};
  std::vector<std::vector<double>> features(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) features[i] = rows[i].features;
  const std::vector<double> offsets(rows.size(), artifact.intercept);
  const std::vector<double> residuals =
      detail::network_or_linear_scores(features, offsets, artifact.feature_means, artifact.feature_weights,
                                       artifact.hidden_weights, artifact.hidden_biases, artifact.output_weights,
                                       artifact.backend);
  const double half_band = band_quantile * artifact.residual_scale;
  std::vector<DeepServiceResidualPrediction> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double p = rows[i].baseline_value * artifact.baseline_weight + residuals[i];
    out[i] = {p, residuals[i], p - half_band, p + half_band};
  }
  return out;
}

}  // namespace vantrel::neural
