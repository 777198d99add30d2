#pragma once

// The event outcome model: the probability that an event happens (a conversion, a failure, a
// no-show) from a row of features, as the logit of the kit's tanh network trained as a
// classifier. JSON in, JSON out.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/neural/deep/kit.hpp"

namespace vantrel::neural {

struct DeepEventArtifact {
  std::string model_class;
  std::string model_version;
  std::vector<double> feature_means;
  std::vector<double> feature_weights;
  double intercept = 0.0;
  std::vector<std::vector<double>> hidden_weights;  // empty: a linear model
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  double temperature = 1.0;  // divisor of the logit for the calibrated probability
  std::map<std::string, double> calibration;
  std::string schema_hash;
  accel::BackendSelection backend;

  friend bool operator==(const DeepEventArtifact&, const DeepEventArtifact&) = default;
};

struct DeepEventPredictionRow {
  double logit = 0.0;
  double probability = 0.0;
  double calibrated_probability = 0.0;

  friend bool operator==(const DeepEventPredictionRow&, const DeepEventPredictionRow&) = default;
};

// Labels are outcomes in [0, 1], one per row; `backend` a backend name (none: "auto").
DeepEventArtifact fit_event_outcome(FeatureRows features, std::span<const double> labels,
                                    std::optional<std::string_view> backend);

std::vector<DeepEventPredictionRow> predict_event_outcome(const DeepEventArtifact& artifact, FeatureRows features);

// Documents: compact text; the reader throws json::JsonError with the reader's message and position.
std::string write_deep_event_artifact_json(const DeepEventArtifact& artifact);
DeepEventArtifact read_deep_event_artifact_json(std::string_view text);
std::string write_deep_event_prediction_rows_json(const std::vector<DeepEventPredictionRow>& rows);

}  // namespace vantrel::neural
