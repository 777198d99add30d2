#pragma once

// The service residual model: a baseline estimate (a planned service or travel time) corrected by
// a learned residual of the row's features, with a central 80 % band. The residual is the kit's
// tanh network trained on observed minus baseline values; the band's width is the spread of
// those training residuals. JSON in, JSON out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::neural {

struct DeepServiceResidualRow {
  double baseline_value = 0.0;
  std::optional<double> actual_value;  // none: the row trains towards a residual of 0
  std::vector<double> features;

  friend bool operator==(const DeepServiceResidualRow&, const DeepServiceResidualRow&) = default;
};

struct DeepServiceResidualArtifact {
  std::string model_class;
  std::string model_version;
  std::vector<double> feature_means;
  std::vector<double> feature_weights;
  double intercept = 0.0;
  double baseline_weight = 1.0;
  std::vector<std::vector<double>> hidden_weights;  // empty: a linear residual
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  double residual_scale = 0.0;
  std::string schema_hash;
  accel::BackendSelection backend;

  friend bool operator==(const DeepServiceResidualArtifact&, const DeepServiceResidualArtifact&) = default;
};

struct DeepServiceResidualPrediction {
  double prediction = 0.0;
  double residual_mean = 0.0;
  double lower_quantile = 0.0;
  double upper_quantile = 0.0;

  friend bool operator==(const DeepServiceResidualPrediction&, const DeepServiceResidualPrediction&) = default;
};

DeepServiceResidualArtifact fit_service_residual(const std::vector<DeepServiceResidualRow>& rows,
                                                 std::optional<std::string_view> backend);

// No rows: no predictions, whatever the artifact holds.
std::vector<DeepServiceResidualPrediction> predict_service_residual(const DeepServiceResidualArtifact& artifact,
                                                                    const std::vector<DeepServiceResidualRow>& rows);

// Documents: compact text; readers throw json::JsonError with the reader's message and position.
std::vector<DeepServiceResidualRow> read_deep_service_residual_rows_json(std::string_view text);
std::string write_deep_service_residual_rows_json(const std::vector<DeepServiceResidualRow>& rows);
std::string write_deep_service_residual_artifact_json(const DeepServiceResidualArtifact& artifact);
DeepServiceResidualArtifact read_deep_service_residual_artifact_json(std::string_view text);
std::string write_deep_service_residual_prediction_rows_json(const std::vector<DeepServiceResidualPrediction>& rows);

}  // namespace vantrel::neural
