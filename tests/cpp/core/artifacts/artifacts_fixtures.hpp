#pragma once

// Hand-built boosting records that use every node, split and option form.

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/core/artifacts/records.hpp"
#include "vantrel/core/booster/model.hpp"

namespace vantrel::core::test_fixtures {

inline Node leaf(double v) { return make_leaf(v, 2.5, 0.125); }

// One tree holding every node kind and every split kind (fuzzy over fuzzy included).
inline Tree every_form_tree() {
  LinearLeafModel linear{0.25, {1.5, -2.0}, {0, 1}};
  Node linear_leaf = Node::LinearLeaf{linear, 4.0, 0.5};
  Node sparse_list = make_branch(Split::SparseListContainsAny{0, {3, 1, 3}, true}, leaf(1.0), leaf(-1.0), 0.5, 3.0);
  Node sparse_set = make_branch(Split::SparseSetContainsAny{1, {18446744073709551615ULL, 0}, false}, sparse_list,
                                linear_leaf, 0.25, 6.0);
  Node periodic = make_branch(Split::PeriodicInterval{0, 24.0, 22.5, 2.0, true}, leaf(1e-8), leaf(1e16), 1.0, 2.0);
  Node gaussian =
      make_branch(Split::Gaussian2D{0, 1, 0.5, -0.5, 2.0, false}, periodic, sparse_set, 2.0, 8.0);
  Node diagonal = make_branch(Split::Diagonal2D{0, 1, 0.6, 0.8, 1.5, true}, leaf(100.0), leaf(-0.0), 0.75, 1.0);
  Split fuzzy = make_fuzzy(make_fuzzy(Split::Axis{1, 0.5, false}, 0.25, FuzzyKernel::Tricube), 0.5,
                           FuzzyKernel::Gaussian);
  Node fuzzy_node = make_branch(fuzzy, diagonal, gaussian, 3.0, 9.0);
  return Tree{make_branch(Split::Axis{0, -1.5e-7, true}, fuzzy_node, leaf(0.1), 4.0, 10.0)};
}

inline CsrGraph two_node_graph() { return CsrGraph{2, {0, 1, 2}, {1, 0}, {1.0, 0.5}}; }

inline BackendSelection cpu_backend() { return BackendSelection{"auto", "cpu", {"cpu", "metal"}}; }

inline TrainingConfigMetadata full_training_config() {
  TrainingConfigMetadata c;
  c.backend = cpu_backend();
  c.n_estimators = 3;
  c.learning_rate = 0.1;
  c.max_depth = 5;
  c.min_samples_leaf = 1;
  c.min_gain = 1e-8;
  c.splitters = {SplitterKind::auto_(),     SplitterKind::axis(),        SplitterKind::axis_histogram(256),
                 SplitterKind::diagonal_2d(), SplitterKind::gaussian_2d(), SplitterKind::periodic(24.0),
                 SplitterKind::sparse_set()};
  c.leaf_predictor = LeafPredictorKind::Linear;
  c.linear_leaf_features = {0, 1};
  c.linear_lambda_l2 = 1.0;
  c.constant_lambda_l2 = 0.5;
  c.fuzzy = true;
  c.fuzzy_bandwidth = 0.25;
  c.fuzzy_kernel = FuzzyKernel::Epanechnikov;
  c.loss = LossConfig::quantile(0.9);
  c.monotonic_constraints = {1, -1};
  c.interaction_constraints = {{0, 1}, {2}};
  c.graph_split_regularization = GraphSplitRegularization{two_node_graph(), 0.5};
  c.graph_leaf_smoothing = GraphLeafSmoothing{two_node_graph(), 1.0, 3};
  return c;
}

inline FeatureSchema two_feature_schema() {
  return FeatureSchema{{"x", "hour", "tags"}, {FeatureKind::numeric(), FeatureKind::periodic(24), FeatureKind::sparse_set()}};
}

inline Model full_model() {
  Model m;
  m.metadata = default_model_metadata();
  m.init_prediction = 0.5;
  m.learning_rate = 0.1;
  m.feature_count = 2;
  m.feature_schema = two_feature_schema();
  m.target_name = "y";
  m.training_config = full_training_config();
  m.training_history = {{1, "train/rmse", 0.75}, {2, "train/rmse", 0.5}};
  m.prediction_transform = PredictionTransform::Expm1;
  m.trees = {every_form_tree(), Tree{leaf(0.0)}};
  return m;
}

inline ClassifierTrainingConfigMetadata classifier_config() {
  ClassifierTrainingConfigMetadata c;
  c.backend = cpu_backend();
  c.splitters = {SplitterKind::auto_()};
  c.objective = ClassificationObjective::MulticlassLogLoss;
  c.class_count = 3;
  c.class_weights = {1.0, 2.0, 0.5};
  c.graph_leaf_smoothing = GraphLeafSmoothing{two_node_graph(), 0.0, 0};
  return c;
}

inline ClassifierModel classifier_model() {
  ClassifierModel m;
  m.metadata = default_model_metadata();
  m.objective = ClassificationObjective::MulticlassLogLoss;
  m.init_margins = {-0.5, 0.25, 0.25};
  m.learning_rate = 0.3;
  m.feature_count = 2;
  m.feature_schema = two_feature_schema();
  m.class_values = {0.0, 1.0, 2.0};
  m.training_config = classifier_config();
  m.training_history = {{1, "train/logloss", 0.9}};
  m.trees = {{every_form_tree(), Tree{leaf(1.0)}, Tree{leaf(2.0)}}};
  return m;
}

inline RankerModel ranker_model() {
  RankerModel m;
  m.metadata = ModelMetadata{"vantrel-core", "0.3.11", std::string("ranked")};
  m.objective = RankingObjective::LambdaRank;
  m.init_score = 0.0;
  m.learning_rate = 0.2;
  m.feature_count = 2;
  RankerTrainingConfigMetadata c;
  c.splitters = {SplitterKind::axis()};
  c.objective = RankingObjective::LambdaRank;
  m.training_config = c;
  m.training_history = {{1, "train/ndcg", 1.0}, {1, "train/map", 0.5}};
  m.trees = {every_form_tree()};
  return m;
}

inline CategoricalEncoder categorical_encoder() {
  CategoricalEncoder e;
  e.original_feature_count = 3;
  e.encoded_feature_names = {"color=blue", "color=red", "size", "city_target_mean"};
  CategoricalColumnEncoder one_hot;
  one_hot.index = 0;
  one_hot.name = "color";
  one_hot.kind = FeatureKind::categorical();
  one_hot.strategy = CategoricalStrategy::OneHot;
  one_hot.categories = {"blue", "red"};
  CategoricalColumnEncoder ordinal;
  ordinal.index = 1;
  ordinal.name = "size";
  ordinal.kind = FeatureKind::ordinal();
  ordinal.strategy = CategoricalStrategy::Ordinal;
  ordinal.categories = {"L", "M", "S"};
  ordinal.mapping = {{"L", 0.0}, {"M", 1.0}, {"S", 2.0}};
  ordinal.unknown_value = -1.0;
  CategoricalColumnEncoder partition;
  partition.index = 2;
  partition.name = "city";
  partition.strategy = CategoricalStrategy::Partition;
  partition.categories = {"a", "b", "c"};
  partition.partitions = {{"a"}, {"b"}, {"c"}};
  CategoricalColumnEncoder target;
  target.index = 2;
  target.name = "city \"quoted\" \xc3\xa9";
  target.strategy = CategoricalStrategy::TargetMean;
  target.categories = {"B", "a"};
  target.mapping = {{"a", 0.5}, {"B", 1.25}};
  target.unknown_value = 0.75;
  target.smoothing = 10.0;
  e.columns = {one_hot, ordinal, partition, target};
  return e;
}

// A chain of axis branches whose deepest leaves lie at `depth` (the root at depth 0).
inline Tree chain_tree(std::size_t depth) {
  Node node = leaf(1.0);
  for (std::size_t d = 0; d < depth; ++d) node = make_branch(Split::Axis{0, static_cast<double>(d), true}, leaf(0.0), std::move(node));
  return Tree{std::move(node)};
}

}  // namespace vantrel::core::test_fixtures
