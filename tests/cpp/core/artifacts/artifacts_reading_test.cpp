// What the readers of the boosting records accept, and the exact message of every refusal.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vantrel/core/artifacts/artifacts.hpp"
#include "vantrel/core/artifacts/codecs.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::core {
namespace {

namespace json = vantrel::json;

struct Refusal {
  std::string text;
  std::string message;  // without the position
};

// The reader's message on the text path ("" when the text reads).
template <class T>
std::string text_message(std::string_view text) {
  try {
    (void)json::from_text<T>(text);
  } catch (const json::JsonError& e) {
    return e.message();
  }
  return "";
}

template <class T>
std::string full_text_error(std::string_view text) {
  try {
    (void)json::from_text<T>(text);
  } catch (const json::JsonError& e) {
    return e.what();
  }
  return "";
}

// The message on the parsed-value path (the weights file's).
template <class T>
std::string value_message(std::string_view text) {
  try {
    (void)json::from_value<T>(json::parse(text));
  } catch (const json::JsonError& e) {
    EXPECT_FALSE(e.has_position());
    return e.message();
  }
  return "";
}

template <class T>
void expect_refusals(const std::vector<Refusal>& table) {
  for (const Refusal& r : table) EXPECT_EQ(text_message<T>(r.text), r.message) << r.text;
}

const std::string leaf_json = R"({"Leaf":{"value":1,"sample_weight_sum":1,"training_loss":0}})";

std::string branch_with_split(const std::string& split) {
  return R"({"root":{"Branch":{"split":)" + split + R"(,"left":)" + leaf_json + R"(,"right":)" + leaf_json +
         R"(,"gain":0,"sample_weight_sum":1}}})";
}

TEST(ArtifactReading, TreesNodesAndSplits) {
  const std::string axis = R"({"Axis":{"feature":0,"threshold":1,"missing_goes_left":true}})";
  const std::string node_names = "one of `Leaf`, `LinearLeaf`, `Branch`";
  const std::string kernels = "one of `Linear`, `triangular`, `Gaussian`, `Exponential`, `Bisquare`, `Epanechnikov`, `Tricube`";
  expect_refusals<Tree>({
      {R"({"root": {"Leaf": {"value": 0.5, "sample_weight_sum": 10, "training_loss": 0}}})", ""},
      {R"({"root": {"Leaf": [0.5, 10.0, 0.0]}, "extra": [[[{}]]]})", ""},
      {R"({"root": {"Leaf": [0.5, 10.0]}})", "invalid length 2, expected struct variant Node::Leaf with 3 elements"},
      {R"({"root": {"Leaf": [0.5, 10.0, 0.0, 1.0]}})", "trailing characters"},
      {R"({"root": {"Leaf": {"value": 0.5, "sample_weight_sum": 1, "training_loss": null}}})",
       "invalid type: null, expected f64"},
      {"[]", "invalid length 0, expected struct Tree with 1 element"},
      {"{}", "missing field `root`"},
      {"null", "invalid type: null, expected struct Tree"},
      {R"({"root": "Leaf"})", "invalid type: unit variant, expected struct variant"},
      {R"({"root": {"Bush": {}}})", "unknown variant `Bush`, expected " + node_names},
      {R"({"root": null})", "expected value"},
      {R"({"root": [1]})", "expected value"},
      {R"({"root": {}})", "expected value"},
      {R"({"root": {"Leaf": [1,1,1], "Branch": [1,1,1]}})", "expected value"},
      {R"({"root": {"Leaf": 3}})", "invalid type: integer `3`, expected struct variant Node::Leaf"},
      {R"({"root": {"Branch": {"split": )" + axis + R"(, "right": )" + leaf_json + R"(, "sample_weight_sum": 1}}})",
       "missing field `left`"},
      {branch_with_split(axis), ""},
      {branch_with_split(R"("Axis")"), "invalid type: unit variant, expected struct variant"},
      {branch_with_split(R"({"Axis":{"feature":-1,"threshold":1,"missing_goes_left":true}})"),
       "invalid value: integer `-1`, expected usize"},
      {branch_with_split(R"({"Axis":{"feature":2.0,"threshold":1,"missing_goes_left":true}})"),
       "invalid type: floating point `2.0`, expected usize"},
      {branch_with_split(R"({"Axis":{"feature":0,"threshold":1}})"), "missing field `missing_goes_left`"},
      {branch_with_split(R"({"Axis":{"feature":0,"threshold":1,"missing_goes_left":1}})"),
       "invalid type: integer `1`, expected a boolean"},
      {branch_with_split(R"({"Axis":{"feature":0,"threshold":1,"missing_goes_left":true,"feature":1}})"),
       "duplicate field `feature`"},
      {branch_with_split(R"({"Axis":{"feature":0,"threshold":1,"missing_goes_left":true},"Gaussian2D":{}})"),
       "expected value"},
      {branch_with_split(R"({"Cut":{}})"),
       "unknown variant `Cut`, expected one of `Axis`, `Diagonal2D`, `Gaussian2D`, `PeriodicInterval`, "
       "`SparseSetContainsAny`, `SparseListContainsAny`, `Fuzzy`"},
      {branch_with_split(R"({"Diagonal2D":[0,1,0.5,0.5,1]})"),
       "invalid length 5, expected struct variant Split::Diagonal2D with 6 elements"},
      {branch_with_split(R"({"SparseSetContainsAny":{"feature":0,"ids":{},"missing_goes_left":true}})"),
       "invalid type: map, expected a sequence"},
      {branch_with_split(R"({"SparseListContainsAny":{"sparse_feature":0,"ids":[-1],"missing_goes_left":true}})"),
       "invalid value: integer `-1`, expected u64"},
      {branch_with_split(R"({"Fuzzy":{"base":)" + axis + R"(,"bandwidth":1,"kernel":"linear"}})"),
       "unknown variant `linear`, expected " + kernels},
      {branch_with_split(R"({"Fuzzy":{"base":)" + axis + R"(,"bandwidth":1,"kernel":{"Gaussian":1}}})"),
       "invalid type: integer `1`, expected unit"},
      {branch_with_split(R"({"Fuzzy":{"base":)" + axis + R"(,"bandwidth":null,"kernel":"Gaussian"}})"),
       "invalid type: null, expected f64"},
  });

  // Forms that read: ids keep order and repeats; "triangular" is the linear kernel.
  const Tree sparse = json::from_text<Tree>(
      branch_with_split(R"({"SparseSetContainsAny":{"feature":0,"ids":[3,1,3],"missing_goes_left":true}})"));
  EXPECT_EQ(sparse.root.as<Node::Branch>()->split.as<Split::SparseSetContainsAny>()->ids,
            (std::vector<std::uint64_t>{3, 1, 3}));
  const Tree fuzzy = json::from_text<Tree>(
      branch_with_split(R"({"Fuzzy":{"base":)" + axis + R"(,"bandwidth":1,"kernel":{"triangular":null}}})"));
  EXPECT_EQ(fuzzy.root.as<Node::Branch>()->split.as<Split::Fuzzy>()->kernel, FuzzyKernel::Linear);
}

TEST(ArtifactReading, ParsedValuePathDiffersWhereDocumented) {
  const std::string body = R"({"root":{"Leaf":{"value":1,"sample_weight_sum":1,"training_loss":0,"value":2}}})";
  EXPECT_EQ(text_message<Tree>(body), "duplicate field `value`");
  EXPECT_EQ(json::from_value<Tree>(json::parse(body)).root.as<Node::Leaf>()->value, 2.0);
  EXPECT_EQ(value_message<Tree>(R"({"root":{"Leaf":[1,1,1]}})"), "invalid type: sequence, expected struct variant");
  EXPECT_EQ(value_message<Tree>(R"({"root":{"Leaf":[1,1,1],"Branch":[]}})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_message<Tree>(R"({"root":3})"), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(value_message<Tree>(R"([{"Leaf":{"value":1,"sample_weight_sum":1,"training_loss":0}}, 1])"),
            "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(value_message<SplitterKind>(R"({"AxisHistogram":[256]})"), "invalid type: sequence, expected struct variant");
  EXPECT_EQ(json::from_text<SplitterKind>(R"({"AxisHistogram":[256]})"), SplitterKind::axis_histogram(256));
  EXPECT_EQ(json::from_value<LossConfig>(json::parse(R"({"LogL2":{}})")), LossConfig::log_l2(1.0));
  EXPECT_EQ(json::from_value<LossConfig>(json::parse(R"({"Huber":[2]})")), LossConfig::huber(2.0));
}

TEST(ArtifactReading, PositionsPointWhereTheReaderStopped) {
  EXPECT_EQ(full_text_error<Tree>(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(full_text_error<Tree>("{\"root\": {\"Leaf\": [0.5, 10.0]}}"),
            "invalid length 2, expected struct variant Node::Leaf with 3 elements at line 1 column 29");
  EXPECT_EQ(full_text_error<FeatureSchema>("{}\n x"), "trailing characters at line 2 column 2");
  EXPECT_EQ(full_text_error<QuantileRegressorSet>("{\"quantiles\": [0.5],\n \"models\": [{\"artifact_version\": 1, "
                                                  "\"init_prediction\": 0, \"learning_rate\": 1, \"feature_count\": 1}]}"),
            "missing field `trees` at line 2 column 97");
}

TEST(ArtifactReading, FeatureSchemaAndKinds) {
  const std::string kinds = "one of `Numeric`, `Spatial`, `Categorical`, `Ordinal`, `Periodic`, `SparseSet`";
  expect_refusals<FeatureSchema>({
      {"{}", ""},
      {"[]", ""},
      {R"({"names": ["a", "b", "c"], "kinds": ["Numeric", {"Numeric": null}]})", ""},
      {R"({"names": ["a", "a"], "kinds": [{"Periodic": {"period": 0}}]})", ""},
      {"null", "invalid type: null, expected struct FeatureSchema"},
      {R"({"kinds": ["Periodic"]})", "invalid type: unit variant, expected struct variant"},
      {R"({"kinds": [{"Periodic": {"period": 24.5}}]})", "invalid type: floating point `24.5`, expected u32"},
      {R"({"kinds": [{"Periodic": {"period": 4294967296}}]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"kinds": [{"Periodic": {"period": -1}}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"kinds": [{"Periodic": []}]})", "invalid length 0, expected struct variant FeatureKind::Periodic with 1 element"},
      {R"({"kinds": [{"Periodic": {}}]})", "missing field `period`"},
      {R"({"kinds": [{"Numeric": 0}]})", "invalid type: integer `0`, expected unit"},
      {R"({"kinds": ["numeric"]})", "unknown variant `numeric`, expected " + kinds},
      {R"({"kinds": [1]})", "expected value"},
      {R"({"names": [1]})", "invalid type: integer `1`, expected a string"},
      {R"({"names": [], "names": []})", "duplicate field `names`"},
      {"{} {}", "trailing characters"},
  });
  const FeatureSchema periodic = read_feature_schema_document(R"({"kinds": [{"Periodic": [24]}]})");
  EXPECT_EQ(periodic.kinds, (std::vector<FeatureKind>{FeatureKind::periodic(24)}));
}

const std::string required_config =
    R"("n_estimators": 10, "learning_rate": 0.1, "max_depth": 3, "min_samples_leaf": 1, "min_gain": 0,)"
    R"( "splitters": ["Axis"], "leaf_predictor": "Constant", "linear_leaf_features": [], "linear_lambda_l2": 1,)"
    R"( "fuzzy": false, "fuzzy_bandwidth": 0)";

std::string config_with(const std::string& extra) { return "{" + required_config + extra + "}"; }

TEST(ArtifactReading, TrainingConfigurations) {
  const TrainingConfigMetadata bare = json::from_text<TrainingConfigMetadata>(config_with(""));
  EXPECT_FALSE(bare.backend);
  EXPECT_EQ(bare.constant_lambda_l2, 0.0);
  EXPECT_EQ(bare.fuzzy_kernel, FuzzyKernel::Linear);
  EXPECT_EQ(bare.loss, LossConfig::l2());
  EXPECT_TRUE(bare.monotonic_constraints.empty() && bare.interaction_constraints.empty());
  EXPECT_FALSE(bare.graph_split_regularization || bare.graph_leaf_smoothing);
  const std::string array13 = R"([null, 10, 0.1, 3, 1, 0, ["Axis"], "Constant", [], 1, 0, false, 0])";
  EXPECT_EQ(json::from_text<TrainingConfigMetadata>(array13), bare);

  const std::string losses = "one of `L2`, `L1`, `Huber`, `LogL2`, `Quantile`";
  expect_refusals<TrainingConfigMetadata>({
      {R"({"n_estimators": 10, "learning_rate": 0.1, "max_depth": 3, "min_samples_leaf": 1, "min_gain": 0,)"
       R"( "splitters": [], "leaf_predictor": "Constant", "linear_leaf_features": [], "linear_lambda_l2": 1, "fuzzy": false})",
       "missing field `fuzzy_bandwidth`"},
      {R"({"learning_rate": 0.1})", "missing field `n_estimators`"},
      {"[]", "invalid length 1, expected struct TrainingConfigMetadata with 19 elements"},
      {R"([null, 10, 0.1, 3, 1, 0, ["Axis"], "Constant", [], 1, 0, false])",
       "invalid length 12, expected struct TrainingConfigMetadata with 19 elements"},
      {config_with(R"(, "loss": {"Huber": {"delta": 2}})"), ""},
      {config_with(R"(, "loss": {"Huber": [2.0]})"), ""},
      {config_with(R"(, "loss": "Huber")"), "invalid type: unit variant, expected newtype variant"},
      {config_with(R"(, "loss": {"Huber": {}})"), "missing field `delta`"},
      {config_with(R"(, "loss": {"Huber": []})"), "invalid length 0, expected struct HuberLossConfig with 1 element"},
      {config_with(R"(, "loss": "L1")"), ""},
      {config_with(R"(, "loss": {"L2": null})"), ""},
      {config_with(R"(, "loss": {"L2": 0})"), "invalid type: integer `0`, expected unit"},
      {config_with(R"(, "loss": {"L2": {}})"), "invalid type: map, expected unit"},
      {config_with(R"(, "loss": {"L1": null, "L2": null})"), "expected value"},
      {config_with(R"(, "loss": "l2")"), "unknown variant `l2`, expected " + losses},
      {config_with(R"(, "loss": null)"), "expected value"},
      {config_with(R"(, "fuzzy_kernel": null)"), "expected value"},
      {config_with(R"(, "constant_lambda_l2": null)"), "invalid type: null, expected f64"},
      {config_with(R"(, "monotonic_constraints": [1, -1, 0, 5])"), ""},
      {config_with(R"(, "monotonic_constraints": [200])"), "invalid value: integer `200`, expected i8"},
      {config_with(R"(, "monotonic_constraints": [1.5])"), "invalid type: floating point `1.5`, expected i8"},
      {config_with(R"(, "monotonic_constraints": null)"), "invalid type: null, expected a sequence"},
      {config_with(R"(, "interaction_constraints": [[0, 1], [2]])"), ""},
      {config_with(R"(, "interaction_constraints": [0, 1])"), "invalid type: integer `0`, expected a sequence"},
      {config_with(R"(, "graph_leaf_smoothing": null)"), ""},
      {config_with(R"(, "graph_leaf_smoothing": null, "graph_leaf_smoothing": null)"),
       "duplicate field `graph_leaf_smoothing`"},
      {config_with(R"(, "backend": null, "backend": null)"), "duplicate field `backend`"},
      {config_with(R"(, "backend": nul)"), "expected ident"},
      {config_with(R"(, "backend": {"requested": "cpu", "selected": "cpu"})"), "missing field `available`"},
      {config_with(R"(, "objective": "Anything", "class_count": -1)"), ""},
  });
  expect_refusals<SplitterKind>({
      {R"({"AxisHistogram": {"bins": 0}})", ""},
      {R"({"AxisHistogram": {"bins": -1}})", "invalid value: integer `-1`, expected usize"},
      {R"({"AxisHistogram": {"bins": 2.5}})", "invalid type: floating point `2.5`, expected usize"},
      {R"("AxisHistogram")", "invalid type: unit variant, expected struct variant"},
      {R"("Periodic")", "invalid type: unit variant, expected struct variant"},
      {R"({"Periodic": {"period": 24.5}})", ""},
      {R"("axis")", "unknown variant `axis`, expected one of `Auto`, `Axis`, `AxisHistogram`, `Diagonal2D`, "
                    "`Gaussian2D`, `Periodic`, `SparseSet`"},
  });
  expect_refusals<LeafPredictorKind>({{R"("linear")", "unknown variant `linear`, expected `Constant` or `Linear`"}});
  std::string read_text = "{" + required_config + R"(, "fuzzy_kernel": "triangular", "loss": {"LogL2": {}},)"
                          R"( "monotonic_constraints": [1, -1, 0, 5]})";
  read_text.replace(read_text.find(R"(["Axis"])"), 8, R"([{"AxisHistogram": [256]}, {"Periodic": {"period": 7}}])");
  const TrainingConfigMetadata read = json::from_text<TrainingConfigMetadata>(read_text);
  EXPECT_EQ(read.fuzzy_kernel, FuzzyKernel::Linear);
  EXPECT_EQ(read.loss, LossConfig::log_l2(1.0));
  EXPECT_EQ(read.splitters, (std::vector<SplitterKind>{SplitterKind::axis_histogram(256), SplitterKind::periodic(7.0)}));
  EXPECT_EQ(read.monotonic_constraints, (std::vector<std::int8_t>{1, -1, 0, 5}));

  const std::string objectives = "`BinaryLogLoss` or `MulticlassLogLoss`";
  expect_refusals<ClassifierTrainingConfigMetadata>({
      {config_with(R"(, "objective": "BinaryLogLoss", "class_count": 2, "loss": "Anything", "monotonic_constraints": [9])"), ""},
      {config_with(R"(, "objective": "BinaryLogLoss")"), "missing field `class_count`"},
      {R"([null, 10, 0.1, 3, 1, 0, ["Axis"], "Constant", [], 1, 0, false, 0, "Linear", "BinaryLogLoss"])",
       "invalid length 15, expected struct ClassifierTrainingConfigMetadata with 18 elements"},
      {config_with(R"(, "objective": "binary_logloss", "class_count": 2)"),
       "unknown variant `binary_logloss`, expected " + objectives},
  });
  expect_refusals<RankerTrainingConfigMetadata>({
      {R"([null, 10, 0.1, 3, 1, 0, ["Axis"], "Constant", [], 1, 0, false, 0, "Linear", "LambdaRank"])", ""},
      {config_with(""), "missing field `objective`"},
  });
}

TEST(ArtifactReading, GraphSettings) {
  const CsrGraph two{2, {0, 1, 2}, {1, 0}, {0.5, 0.5}};
  EXPECT_EQ(json::from_text<CsrGraph>(R"({"node_count": 2, "indptr": [0, 1, 2], "indices": [1, 0], "weights": [0.5, 0.5]})"), two);
  EXPECT_EQ(json::from_text<CsrGraph>("[2, [0, 1, 2], [1, 0], [0.5, 0.5]]"), two);
  // Taken as stored: the checks belong to whoever uses the graph.
  EXPECT_EQ(json::from_text<CsrGraph>(R"({"node_count": 3, "indptr": [0, 5], "indices": [7], "weights": [-1.0, 2.0]})"),
            (CsrGraph{3, {0, 5}, {7}, {-1.0, 2.0}}));
  expect_refusals<CsrGraph>({
      {"[2, [0, 1, 2], [1, 0]]", "invalid length 3, expected struct CsrGraph with 4 elements"},
      {R"({"node_count": -1, "indptr": [], "indices": [], "weights": []})", "invalid value: integer `-1`, expected usize"},
      {R"({"node_count": 1, "indptr": [], "indices": [], "weights": [null]})", "invalid type: null, expected f64"},
      {R"({"node_count": 1, "indptr": [], "indices": []})", "missing field `weights`"},
  });
  const std::string graph = R"({"node_count": 1, "indptr": [0, 0], "indices": [], "weights": []})";
  expect_refusals<GraphSplitRegularization>({
      {R"({"graph": )" + graph + "}", "missing field `lambda`"},
      {"{}", "missing field `graph`"},
      {R"({"graph": )" + graph + R"(, "lambda": 1, "note": [[1], {"a": null}]})", ""},
  });
  expect_refusals<GraphLeafSmoothing>({
      {R"({"graph": )" + graph + R"(, "lambda": -3.0, "iterations": 0})", ""},
      {R"({"graph": )" + graph + R"(, "lambda": 1, "iterations": 2.0})", "invalid type: floating point `2.0`, expected usize"},
      {R"({"graph": )" + graph + R"(, "lambda": 1, "iterations": -1})", "invalid value: integer `-1`, expected usize"},
  });
}

const std::string model_core = R"("artifact_version": 1, "init_prediction": 0.5, "learning_rate": 0.1, "feature_count": 3)";

TEST(ArtifactReading, ModelRecords) {
  const Model bare = json::from_text<Model>("{" + model_core + R"(, "trees": []})");
  EXPECT_FALSE(bare.metadata || bare.feature_schema || bare.target_name || bare.training_config);
  EXPECT_TRUE(bare.training_history.empty());
  EXPECT_EQ(bare.prediction_transform, PredictionTransform::Identity);
  std::string deep_unknown;
  for (int i = 0; i < 200; ++i) deep_unknown += "[";
  for (int i = 0; i < 200; ++i) deep_unknown += "]";

  expect_refusals<Model>({
      {"{" + model_core + "}", "missing field `trees`"},
      {R"({"init_prediction": 0})", "missing field `artifact_version`"},
      {"[1]", "invalid length 2, expected struct Model with 11 elements"},
      {R"([1, null, 0.5, 0.1, 3, null, null, null, [], "Identity"])", "invalid length 10, expected struct Model with 11 elements"},
      {R"([1, null, 0.5, 0.1, 3, null, null, null, [], "Identity", []])", ""},
      {"{" + model_core + R"(, "trees": [], "prediction_transform": "Expm1"})", ""},
      {"{" + model_core + R"(, "trees": [], "prediction_transform": {"Expm1": null}})", ""},
      {"{" + model_core + R"(, "trees": [], "prediction_transform": null})", "expected value"},
      {"{" + model_core + R"(, "trees": [], "prediction_transform": "expm1"})",
       "unknown variant `expm1`, expected `Identity` or `Expm1`"},
      {"{" + model_core + R"(, "trees": [], "metadata": null, "metadata": null})", "duplicate field `metadata`"},
      {"{" + model_core + R"(, "trees": [], "training_history": null})", "invalid type: null, expected a sequence"},
      {"{" + model_core + R"(, "trees": [], "target_name": null, "feature_schema": null, "training_config": null})", ""},
      {"{" + model_core + R"(, "trees": [], "metadata": {"library_name": "x"}})", "missing field `library_version`"},
      {"{" + model_core + R"(, "trees": [], "training_history": [["train/rmse", 1, 0.5]]})",
       "invalid type: string \"train/rmse\", expected usize"},
      {"{" + model_core + R"(, "trees": [], "feature_schema": {"names": ["a","b","c","d","e"]}})", ""},
      {"{" + model_core + R"(, "trees": [], "unknown": )" + deep_unknown + "}", ""},
      {R"({"artifact_version": 4294967296, "init_prediction": 0.5, "learning_rate": 0.1, "feature_count": 3, "trees": []})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"artifact_version": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"artifact_version": 1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"artifact_version": 2, "init_prediction": 0.5, "learning_rate": 0.1, "feature_count": 3, "trees": []})", ""},
  });
  const Model described = json::from_text<Model>(
      "{" + model_core + R"(, "trees": [], "metadata": ["vantrel-core", "0.3.11"], "training_history": [[1, "train/rmse", 0.5]]})");
  EXPECT_EQ(described.metadata, (ModelMetadata{"vantrel-core", "0.3.11", std::nullopt}));
  EXPECT_EQ(described.training_history, (std::vector<TrainingMetric>{{1, "train/rmse", 0.5}}));

  const std::string classifier_core =
      R"("artifact_version": 1, "objective": "BinaryLogLoss", "init_margins": [0], "learning_rate": 0.1, "feature_count": 1, "class_values": [0, 1])";
  expect_refusals<ClassifierModel>({
      {"{" + classifier_core + R"(, "trees": [[]]})", ""},
      {"{" + classifier_core + R"(, "trees": [{"root": )" + leaf_json + "}]}", "invalid type: map, expected a sequence"},
      {"{" + classifier_core + "}", "missing field `trees`"},
  });
  const std::string ranker_core = R"("artifact_version": 1, "learning_rate": 0.1, "feature_count": 1, "trees": [])";
  expect_refusals<RankerModel>({
      {"{" + ranker_core + R"(, "objective": "LambdaRank", "init_score": 0})", ""},
      {"{" + ranker_core + R"(, "objective": "LambdaRank"})", "missing field `init_score`"},
      {"{" + ranker_core + R"(, "objective": "Listwise", "init_score": 0})",
       "unknown variant `Listwise`, expected `PairwiseLogit` or `LambdaRank`"},
  });
}

TEST(ArtifactReading, QuantileSetDocuments) {
  const QuantileRegressorSet bare = read_quantile_set_document(R"({"quantiles": [0.5], "models": []})");
  EXPECT_EQ(bare, (QuantileRegressorSet{{0.5}, {}, std::nullopt}));
  EXPECT_EQ(read_quantile_set_document("[[0.5], []]\n"), bare);
  const std::string model = "{" + model_core + R"(, "artifact_version": 2, "trees": []})";
  expect_refusals<QuantileRegressorSet>({
      {R"({"quantiles": [0.5], "models": [], "backend": null})", ""},
      {R"({"quantiles": [0.1, 0.5, 0.9], "models": [)" + std::string("{") + model_core + R"(, "trees": []}]})", ""},
      {R"({"quantiles": [0.5], "models": [], "backend": {"requested": "cpu", "selected": "cpu"}})",
       "missing field `available`"},
      {R"({"models": []})", "missing field `quantiles`"},
      {R"({"quantiles": []})", "missing field `models`"},
      {"[[0.5]]", "invalid length 1, expected struct QuantileRegressorSet with 3 elements"},
      {"[]", "invalid length 0, expected struct QuantileRegressorSet with 3 elements"},
      {R"({"quantiles": [0.5], "models": []} {})", "trailing characters"},
      {R"({"quantiles": [0.5], "models": [{"artifact_version": 1}]})", "missing field `init_prediction`"},
  });
}

TEST(ArtifactReading, CategoricalEncoderDocuments) {
  const std::string column_core = R"("index": 0, "name": "c", "kind": "Categorical", "strategy": "TargetMean", "categories": ["a", "b"])";
  const auto encoder_with = [](const std::string& column) {
    return R"({"artifact_type": "something.else", "artifact_version": 7, "original_feature_count": 1,)"
           R"( "encoded_feature_names": ["c"], "columns": [)" + column + "]}";
  };
  const CategoricalEncoder bare = read_categorical_encoder_document(encoder_with("{" + column_core + R"(, "unknown_value": 0})"));
  EXPECT_EQ(bare.artifact_type, "something.else");
  EXPECT_EQ(bare.artifact_version, 7u);
  EXPECT_TRUE(bare.columns.at(0).partitions.empty() && bare.columns.at(0).mapping.empty());
  EXPECT_FALSE(bare.columns.at(0).smoothing);
  const CategoricalEncoder mapped = read_categorical_encoder_document(
      encoder_with("{" + column_core + R"(, "unknown_value": 0, "mapping": {"b": 1, "a": 2, "b": 3}, "smoothing": null})"));
  EXPECT_EQ(mapped.columns.at(0).mapping, (std::map<std::string, double>{{"a", 2.0}, {"b", 3.0}}));
  const CategoricalEncoder array_column = read_categorical_encoder_document(
      encoder_with(R"([0, "c", {"Ordinal": null}, {"OneHot": null}, ["a"], [], {}, -1])"));
  EXPECT_EQ(array_column.columns.at(0).strategy, CategoricalStrategy::OneHot);
  EXPECT_EQ(array_column.columns.at(0).kind, FeatureKind::ordinal());

  expect_refusals<CategoricalEncoder>({
      {encoder_with("{" + column_core + "}"), "missing field `unknown_value`"},
      {encoder_with(R"([0, "c", "Categorical", "OneHot", ["a"]])"),
       "invalid length 7, expected struct CategoricalColumnEncoder with 9 elements"},
      {encoder_with("{" + column_core + R"(, "unknown_value": 0, "strategy": "one_hot"})"), "duplicate field `strategy`"},
      {encoder_with(R"({"index": 0, "name": "c", "kind": "Categorical", "strategy": "one_hot", "categories": [], "unknown_value": 0})"),
       "unknown variant `one_hot`, expected one of `OneHot`, `Partition`, `Ordinal`, `TargetMean`"},
      {encoder_with("{" + column_core + R"(, "unknown_value": 0, "mapping": [["a", 1]]})"),
       "invalid type: sequence, expected a map"},
      {R"({"artifact_type": "x", "artifact_version": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"(["vantrel.categorical_encoder", 1, 0, []])", "invalid length 4, expected struct CategoricalEncoder with 5 elements"},
      {encoder_with("{" + column_core + R"(, "unknown_value": 0})") + " x", "trailing characters"},
  });
}

}  // namespace
}  // namespace vantrel::core
