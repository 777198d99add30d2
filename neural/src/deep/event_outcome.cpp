#include "vantrel/neural/deep/event_outcome.hpp"

#include <cmath>

#include "deep/accelerator_calls.hpp"
#include "deep/fit_support.hpp"
#include "vantrel/neural/deep/hashes.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

DeepEventArtifact fit_event_outcome(FeatureRows features, std::span<const double> labels,
                                    std::optional<std::string_view> backend) {
  const accel::BackendSelection selection = detail::select_backend_for(backend, detail::network_operations);
  validate_feature_matrix(features);
  if (labels.size() != features.size()) {
    throw_invalid_argument("labels must have the same nonzero row count as features");
  }
  for (const double y : labels) {
    if (!(std::isfinite(y) && y >= 0.0 && y <= 1.0)) throw_invalid_argument("event labels must be finite values in [0, 1]");
  }
  const std::size_t d = features.front().size();
  std::vector<double> means = detail::column_means(features, d);
  double label_sum = 0.0;
  for (const double y : labels) label_sum = label_sum + y;
  const double p = label_sum / static_cast<double>(labels.size());

  TanhMlpParameters network = train_tanh_classifier(features, labels, p, means, selection);

  DeepEventArtifact artifact;
  artifact.model_class = "EventOutcomeModel";
  artifact.model_version = "1";
  artifact.feature_weights = effective_feature_weights(network.hidden_weights, network.output_weights, d);
  artifact.feature_means = std::move(means);
  artifact.intercept = network.output_bias;
  artifact.hidden_weights = std::move(network.hidden_weights);
  artifact.hidden_biases = std::move(network.hidden_biases);
  artifact.output_weights = std::move(network.output_weights);
  artifact.temperature = 1.0;
  artifact.calibration["positive_rate"] = p;
  artifact.schema_hash = schema_hash_text("event", d);
  artifact.backend = selection;

  detail::require_finite_network(artifact.feature_means, artifact.feature_weights, artifact.intercept,
                                 artifact.hidden_weights, artifact.hidden_biases, artifact.output_weights);
  return artifact;
}

std::vector<DeepEventPredictionRow> predict_event_outcome(const DeepEventArtifact& artifact, FeatureRows features) {
  validate_feature_matrix(features);
  const std::vector<double> offsets(features.size(), artifact.intercept);
  const std::vector<double> logits =
      detail::network_or_linear_scores(features, offsets, artifact.feature_means, artifact.feature_weights,
                                       artifact.hidden_weights, artifact.hidden_biases, artifact.output_weights,
                                       artifact.backend);
  // A temperature below the floor (zero, negative or not a number) counts as the floor.
  const double temperature = artifact.temperature >= 1e-6 ? artifact.temperature : 1e-6;
  std::vector<DeepEventPredictionRow> out(logits.size());
  for (std::size_t i = 0; i < logits.size(); ++i) {
    const double z = logits[i];
    out[i] = {z, 1.0 / (1.0 + std::exp(-z)), 1.0 / (1.0 + std::exp(-z / temperature))};
  }
  return out;
}

}  // namespace vantrel::neural
