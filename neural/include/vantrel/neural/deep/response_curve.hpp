#pragma once

// The response curve model: how an outcome responds to a candidate value (a price, an offer, a
// dose) given a row's features. The candidate value acts through one fitted slope, which a
// monotone mode keeps rising or falling; the features act through the kit's tanh network.
// JSON in, JSON out: rows and artifact travel as compact text.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::neural {

struct DeepResponseRow {
  std::vector<double> features;
  double candidate_value = 0.0;
  std::optional<double> response;  // required by a fit
  std::optional<std::string> group_id;
  std::optional<std::string> candidate_id;

  friend bool operator==(const DeepResponseRow&, const DeepResponseRow&) = default;
};

struct DeepResponseArtifact {
  std::string model_class;
  std::string model_version;
  std::string response_type;  // exactly "binary" makes predictions carry probabilities
  std::optional<std::string> monotone;
  std::vector<double> feature_means;
  std::vector<double> feature_weights;
  double intercept = 0.0;
  double candidate_slope = 0.0;
  std::vector<std::vector<double>> hidden_weights;  // empty: a linear model
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  std::map<std::string, double> calibration;
  std::string schema_hash;
  accel::BackendSelection backend;

  friend bool operator==(const DeepResponseArtifact&, const DeepResponseArtifact&) = default;
};

struct DeepResponsePredictionRow {
  std::optional<std::string> group_id;
  std::optional<std::string> candidate_id;
  double candidate_value = 0.0;
  double response_score = 0.0;
  std::optional<double> response_probability;  // "binary" models only
  std::optional<double> calibrated_probability;

  friend bool operator==(const DeepResponsePredictionRow&, const DeepResponsePredictionRow&) = default;
};

// The row checks of fit (require_response) and prediction.
void validate_response_rows(const std::vector<DeepResponseRow>& rows, bool require_response);

// `monotone` is none, "increasing" or "decreasing"; `backend` a backend name (none: "auto").
DeepResponseArtifact fit_response_curve(const std::vector<DeepResponseRow>& rows, std::string_view response_type,
                                        std::optional<std::string_view> monotone,
                                        std::optional<std::string_view> backend);

std::vector<DeepResponsePredictionRow> predict_response_curve(const DeepResponseArtifact& artifact,
                                                              const std::vector<DeepResponseRow>& rows);

// Documents: compact text; readers throw json::JsonError with the reader's message and position.
std::vector<DeepResponseRow> read_deep_response_rows_json(std::string_view text);
std::string write_deep_response_rows_json(const std::vector<DeepResponseRow>& rows);
std::string write_deep_response_artifact_json(const DeepResponseArtifact& artifact);
DeepResponseArtifact read_deep_response_artifact_json(std::string_view text);
std::string write_deep_response_prediction_rows_json(const std::vector<DeepResponsePredictionRow>& rows);

}  // namespace vantrel::neural
