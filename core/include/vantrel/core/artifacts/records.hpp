#pragma once

// Fitted records of the classifier, the ranker, the quantile regressor set and the categorical
// encoder, as their artifacts store them. Field order is the order of the JSON keys.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/core/booster/model.hpp"

namespace vantrel::core {

enum class ClassificationObjective : std::uint8_t { BinaryLogLoss, MulticlassLogLoss };
enum class RankingObjective : std::uint8_t { PairwiseLogit, LambdaRank };

// The training-configuration records of fitted classifiers and rankers: the backend their fit
// resolved, the tree options (keys 1 to 13), then their own fields.
struct ClassifierTrainingConfigMetadata : TreeOptions {
  std::optional<BackendSelection> backend;
  ClassificationObjective objective = ClassificationObjective::BinaryLogLoss;
  std::size_t class_count = 2;
  std::vector<double> class_weights;
  std::optional<GraphLeafSmoothing> graph_leaf_smoothing;

  friend bool operator==(const ClassifierTrainingConfigMetadata&, const ClassifierTrainingConfigMetadata&) = default;
};

struct RankerTrainingConfigMetadata : TreeOptions {
  std::optional<BackendSelection> backend;
  RankingObjective objective = RankingObjective::PairwiseLogit;
  std::optional<GraphLeafSmoothing> graph_leaf_smoothing;

  friend bool operator==(const RankerTrainingConfigMetadata&, const RankerTrainingConfigMetadata&) = default;
};

// A fitted classifier: one list of trees per boosting round, one tree per output (one output for
// two classes, one per class for more).
struct ClassifierModel {
  std::uint32_t artifact_version = 1;
  std::optional<ModelMetadata> metadata;
  ClassificationObjective objective = ClassificationObjective::BinaryLogLoss;
  std::vector<double> init_margins;
  double learning_rate = 0.05;
  std::size_t feature_count = 0;
  std::optional<FeatureSchema> feature_schema;
  std::vector<double> class_values;
  std::optional<ClassifierTrainingConfigMetadata> training_config;
  std::vector<TrainingMetric> training_history;
  std::vector<std::vector<Tree>> trees;

  friend bool operator==(const ClassifierModel&, const ClassifierModel&) = default;
};

struct RankerModel {
  std::uint32_t artifact_version = 1;
  std::optional<ModelMetadata> metadata;
  RankingObjective objective = RankingObjective::PairwiseLogit;
  double init_score = 0.0;
  double learning_rate = 0.05;
  std::size_t feature_count = 0;
  std::optional<FeatureSchema> feature_schema;
  std::optional<RankerTrainingConfigMetadata> training_config;
  std::vector<TrainingMetric> training_history;
  std::vector<Tree> trees;

  friend bool operator==(const RankerModel&, const RankerModel&) = default;
};

// One regressor model per quantile level.
struct QuantileRegressorSet {
  std::vector<double> quantiles;
  std::vector<Model> models;
  std::optional<BackendSelection> backend;

  friend bool operator==(const QuantileRegressorSet&, const QuantileRegressorSet&) = default;
};

enum class CategoricalStrategy : std::uint8_t { OneHot, Partition, Ordinal, TargetMean };

struct CategoricalColumnEncoder {
  std::size_t index = 0;
  std::string name;
  FeatureKind kind = FeatureKind::categorical();
  CategoricalStrategy strategy = CategoricalStrategy::OneHot;
  std::vector<std::string> categories;
  std::vector<std::vector<std::string>> partitions;
  std::map<std::string, double> mapping;  // ordered by the keys' bytes
  double unknown_value = 0.0;
  std::optional<double> smoothing;

  friend bool operator==(const CategoricalColumnEncoder&, const CategoricalColumnEncoder&) = default;
};

struct CategoricalEncoder {
  std::string artifact_type = "vantrel.categorical_encoder";
  std::uint32_t artifact_version = 1;
  std::size_t original_feature_count = 0;
  std::vector<std::string> encoded_feature_names;
  std::vector<CategoricalColumnEncoder> columns;

  friend bool operator==(const CategoricalEncoder&, const CategoricalEncoder&) = default;
};

}  // namespace vantrel::core
