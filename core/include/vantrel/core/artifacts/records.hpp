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

// The tree settings shared by the three training-configuration records (keys 0 to 13).
struct ClassifierTrainingConfigMetadata {
  std::optional<BackendSelection> backend;
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  std::size_t max_depth = 4;
  std::size_t min_samples_leaf = 20;
  double min_gain = 1e-8;
  std::vector<SplitterKind> splitters;
  LeafPredictorKind leaf_predictor = LeafPredictorKind::Constant;
  std::vector<std::size_t> linear_leaf_features;
  double linear_lambda_l2 = 1.0;
  double constant_lambda_l2 = 0.0;
  bool fuzzy = false;
  double fuzzy_bandwidth = 0.0;
  FuzzyKernel fuzzy_kernel = FuzzyKernel::Linear;
  ClassificationObjective objective = ClassificationObjective::BinaryLogLoss;
  std::size_t class_count = 2;
  std::vector<double> class_weights;
  std::optional<GraphLeafSmoothing> graph_leaf_smoothing;

  friend bool operator==(const ClassifierTrainingConfigMetadata&, const ClassifierTrainingConfigMetadata&) = default;
};

struct RankerTrainingConfigMetadata {
  std::optional<BackendSelection> backend;
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  std::size_t max_depth = 4;
  std::size_t min_samples_leaf = 20;
  double min_gain = 1e-8;
  std::vector<SplitterKind> splitters;
  LeafPredictorKind leaf_predictor = LeafPredictorKind::Constant;
  std::vector<std::size_t> linear_leaf_features;
  double linear_lambda_l2 = 1.0;
  double constant_lambda_l2 = 0.0;
  bool fuzzy = false;
  double fuzzy_bandwidth = 0.0;
  FuzzyKernel fuzzy_kernel = FuzzyKernel::Linear;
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
