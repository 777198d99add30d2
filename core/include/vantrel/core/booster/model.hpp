#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/core/config/training_config.hpp"
#include "vantrel/core/data/feature_schema.hpp"
#include "vantrel/core/tree/node.hpp"

namespace vantrel::core {

using accel::BackendSelection;

enum class PredictionTransform : std::uint8_t { Identity, Expm1 };

struct ModelMetadata {
  std::string library_name;
  std::string library_version;
  std::optional<std::string> description;
  friend bool operator==(const ModelMetadata&, const ModelMetadata&) = default;
};

// One entry of a model's training history; `iteration` counts from 1.
struct TrainingMetric {
  std::uint64_t iteration = 0;
  std::string name;
  double value = 0.0;
  friend bool operator==(const TrainingMetric&, const TrainingMetric&) = default;
};

// The settings a fitted regressor keeps: the backend its fit resolved, then the 18 fields of its
// TrainingConfig (JSON key order: backend, the tree options, then the fields below).
struct TrainingConfigMetadata : TreeOptions {
  std::optional<BackendSelection> backend;
  LossConfig loss;
  std::vector<std::int8_t> monotonic_constraints;
  std::vector<std::vector<std::size_t>> interaction_constraints;
  std::optional<GraphSplitRegularization> graph_split_regularization;
  std::optional<GraphLeafSmoothing> graph_leaf_smoothing;

  friend bool operator==(const TrainingConfigMetadata&, const TrainingConfigMetadata&) = default;
};

// The metadata record of a fit: `backend` plus a copy of every configuration field.
TrainingConfigMetadata training_config_metadata(const TrainingConfig& config,
                                                std::optional<BackendSelection> backend);

// A fitted regressor. Field order is the artifact's key order.
struct Model {
  std::uint32_t artifact_version = 1;
  std::optional<ModelMetadata> metadata;
  double init_prediction = 0.0;
  double learning_rate = 0.05;
  std::size_t feature_count = 0;
  std::optional<FeatureSchema> feature_schema;
  std::optional<std::string> target_name;
  std::optional<TrainingConfigMetadata> training_config;
  std::vector<TrainingMetric> training_history;
  PredictionTransform prediction_transform = PredictionTransform::Identity;
  std::vector<Tree> trees;

  friend bool operator==(const Model&, const Model&) = default;
};

// library_name "vantrel-core", library_version "0.3.11", no description.
ModelMetadata default_model_metadata();

bool model_requires_sparse_sets(const Model& model);

// The compiled form of a model of Axis branches and constant leaves.
struct FlatModel {
  std::vector<FlatTree> trees;
  double init_prediction = 0.0;
  double learning_rate = 0.0;
  PredictionTransform prediction_transform = PredictionTransform::Identity;
};

}  // namespace vantrel::core
