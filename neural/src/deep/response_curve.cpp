#include "vantrel/neural/deep/response_curve.hpp"

#include <algorithm>
#include <cmath>

#include "deep/accelerator_calls.hpp"
#include "deep/fit_support.hpp"
#include "vantrel/neural/deep/hashes.hpp"
#include "vantrel/neural/deep/kit.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

double monotone_slope(double beta, std::optional<std::string_view> monotone) {
  if (!monotone) return beta;
  if (*monotone == "increasing") return std::max(std::abs(beta), 1e-9);
  if (*monotone == "decreasing") return -std::max(std::abs(beta), 1e-9);
  throw_invalid_argument("unknown monotone mode " + std::string(*monotone));
}

}  // namespace

void validate_response_rows(const std::vector<DeepResponseRow>& rows, bool require_response) {
  if (rows.empty()) throw_invalid_argument("response rows cannot be empty");
  const std::size_t width = rows.front().features.size();
  if (width == 0) throw_invalid_argument("response rows must contain at least one feature");
  for (const DeepResponseRow& row : rows) {
    bool ok = row.features.size() == width;
    for (std::size_t j = 0; ok && j < width; ++j) ok = std::isfinite(row.features[j]);
    if (!ok) throw_invalid_argument("all response feature rows must be finite and have the same width");
    if (!std::isfinite(row.candidate_value)) throw_invalid_argument("candidate values must be finite");
    if (!require_response) continue;
    if (!row.response) throw_invalid_argument("fit rows must include response values");
    // One non-finite response would train a network of not-a-number values.
    if (!std::isfinite(*row.response)) throw_invalid_argument("response values must be finite");
  }
}

DeepResponseArtifact fit_response_curve(const std::vector<DeepResponseRow>& rows, std::string_view response_type,
                                        std::optional<std::string_view> monotone,
                                        std::optional<std::string_view> backend) {
  const accel::BackendSelection selection = detail::select_backend_for(backend, detail::network_operations);
  validate_response_rows(rows, true);
  const std::size_t n = rows.size();
  const std::size_t d = rows.front().features.size();

  std::vector<double> means(d, 0.0);
  double response_sum = 0.0;
  double candidate_sum = 0.0;
  for (const DeepResponseRow& row : rows) {
    for (std::size_t j = 0; j < d; ++j) means[j] = means[j] + row.features[j];
    response_sum = response_sum + *row.response;
    candidate_sum = candidate_sum + row.candidate_value;
  }
  const auto count = static_cast<double>(n);
  for (double& m : means) m = m / count;
  const double ybar = response_sum / count;
  const double cbar = candidate_sum / count;

  double sxy = 0.0;
  double sxx = 0.0;
  for (const DeepResponseRow& row : rows) {
    const double dc = row.candidate_value - cbar;
    sxy = sxy + (*row.response - ybar) * dc;
    sxx = sxx + dc * dc;
  }
  const double beta = monotone_slope(sxx > 0.0 ? sxy / (sxx + 1e-9) : 0.0, monotone);

  // The network sees the candidate value as one more input; its weights on it are dropped below,
  // so that the candidate acts through the slope alone and a monotone mode holds.
  std::vector<std::vector<double>> inputs(n);
  std::vector<double> responses(n);
  for (std::size_t i = 0; i < n; ++i) {
    inputs[i].reserve(d + 1);
    inputs[i] = rows[i].features;
    inputs[i].push_back(rows[i].candidate_value);
    responses[i] = *rows[i].response;
  }
  std::vector<double> input_means = means;
  input_means.push_back(cbar);
  const bool binary = response_type == "binary";
  TanhMlpParameters network = binary ? train_tanh_classifier(inputs, responses, ybar, input_means, selection)
                                     : train_tanh_regressor(inputs, responses, ybar, input_means, selection);
  for (std::vector<double>& row : network.hidden_weights) row.resize(std::min(row.size(), d));

  DeepResponseArtifact artifact;
  artifact.model_class = "ResponseCurveModel";
  artifact.model_version = "1";
  artifact.response_type = std::string(response_type);
  if (monotone) artifact.monotone = std::string(*monotone);
  artifact.feature_weights = effective_feature_weights(network.hidden_weights, network.output_weights, d);
  artifact.feature_means = std::move(means);
  artifact.intercept = network.output_bias - cbar * beta;
  artifact.candidate_slope = beta;
  artifact.hidden_weights = std::move(network.hidden_weights);
  artifact.hidden_biases = std::move(network.hidden_biases);
  artifact.output_weights = std::move(network.output_weights);
  if (binary) artifact.calibration["positive_rate"] = std::clamp(ybar, 0.0, 1.0);
  artifact.schema_hash = schema_hash_text(response_type, d);
  artifact.backend = selection;

  detail::require_finite_network(artifact.feature_means, artifact.feature_weights, artifact.intercept,
                                 artifact.hidden_weights, artifact.hidden_biases, artifact.output_weights);
  detail::require_fit_finite(artifact.candidate_slope, "candidate_slope");
  detail::require_fit_finite(artifact.calibration, "calibration");
  return artifact;
}

std::vector<DeepResponsePredictionRow> predict_response_curve(const DeepResponseArtifact& artifact,
                                                              const std::vector<DeepResponseRow>& rows) {
  validate_response_rows(rows, false);
  std::vector<double> offsets(rows.size());
  std::vector<std::vector<double>> features(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    offsets[i] = rows[i].candidate_value * artifact.candidate_slope + artifact.intercept;
    features[i] = rows[i].features;
  }
  const std::vector<double> scores =
      detail::network_or_linear_scores(features, offsets, artifact.feature_means, artifact.feature_weights,
                                       artifact.hidden_weights, artifact.hidden_biases, artifact.output_weights,
                                       artifact.backend);
  const bool binary = artifact.response_type == "binary";
  std::vector<DeepResponsePredictionRow> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    DeepResponsePredictionRow& p = out[i];
    p.group_id = rows[i].group_id;
    p.candidate_id = rows[i].candidate_id;
    p.candidate_value = rows[i].candidate_value;
    p.response_score = scores[i];
    if (binary) {
      const double probability = 1.0 / (1.0 + std::exp(-scores[i]));
      p.response_probability = probability;
      p.calibrated_probability = probability;
    }
  }
  return out;
}

}  // namespace vantrel::neural
