// Every boosting record written and read back through both read paths, byte-identical on re-write,
// and the exact texts the writers produce.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "artifacts_fixtures.hpp"
#include "vantrel/core/artifacts/artifacts.hpp"
#include "vantrel/core/artifacts/codecs.hpp"
#include "vantrel/core/booster/fit.hpp"
#include "vantrel/core/data/categorical.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::core {
namespace {

namespace fx = vantrel::core::test_fixtures;
namespace json = vantrel::json;

template <class T>
void expect_round_trip(const T& value) {
  const std::string compact = json::to_string(value);
  const std::string pretty = json::to_string_pretty(value);
  const T from_compact = json::from_text<T>(compact);
  EXPECT_EQ(from_compact, value) << compact;
  EXPECT_EQ(json::to_string(from_compact), compact);
  EXPECT_EQ(json::to_string_pretty(json::from_text<T>(pretty)), pretty);
  EXPECT_EQ(json::from_value<T>(json::parse(compact)), value) << compact;
  std::istringstream stream(pretty);
  EXPECT_EQ(json::from_stream<T>(stream), value);
}

TEST(ArtifactRoundTrip, EveryRecordReadsBackEqualAndRewritesIdentically) {
  expect_round_trip(fx::every_form_tree());
  expect_round_trip(fx::full_training_config());
  expect_round_trip(fx::full_model());
  expect_round_trip(fx::classifier_config());
  expect_round_trip(fx::classifier_model());
  expect_round_trip(fx::ranker_model());
  expect_round_trip(fx::categorical_encoder());
  expect_round_trip(fx::two_feature_schema());
  expect_round_trip(default_model_metadata());
  expect_round_trip(QuantileRegressorSet{{0.1, 0.9}, {fx::full_model(), Model{}}, fx::cpu_backend()});
  expect_round_trip(QuantileRegressorSet{{0.5}, {Model{}}, std::nullopt});
  for (const LossConfig& loss : {LossConfig::l2(), LossConfig::l1(), LossConfig::huber(1.5), LossConfig::log_l2(1.0),
                                 LossConfig::quantile(0.1)}) {
    TrainingConfigMetadata c;
    c.loss = loss;
    expect_round_trip(c);
  }
  for (FuzzyKernel k : {FuzzyKernel::Linear, FuzzyKernel::Gaussian, FuzzyKernel::Exponential, FuzzyKernel::Bisquare,
                        FuzzyKernel::Epanechnikov, FuzzyKernel::Tricube}) {
    expect_round_trip(Tree{make_branch(make_fuzzy(Split::Axis{0, 1.0, true}, 0.5, k), fx::leaf(0), fx::leaf(1))});
  }
}

TEST(ArtifactRoundTrip, FittedRegressorModelsRoundTrip) {
  std::vector<std::vector<double>> rows;
  std::vector<double> y;
  for (int i = 0; i < 40; ++i) {
    rows.push_back({i * 0.25, static_cast<double>(i % 7)});
    y.push_back(std::sin(i * 0.3) + (i % 7) * 0.1 + 1.0);
  }
  const Dataset data = dataset_from_rows(rows);
  const auto config_with = [](auto change) {
    TrainingConfig c = default_training_config();
    c.n_estimators = 5;
    c.min_samples_leaf = 2;
    change(c);
    return c;
  };
  const TrainingConfig configs[] = {
      config_with([](TrainingConfig&) {}),
      config_with([](TrainingConfig& c) { c.loss = LossConfig::log_l2(1.0); }),
      config_with([](TrainingConfig& c) { c.loss = LossConfig::quantile(0.9); }),
      config_with([](TrainingConfig& c) {
        c.leaf_predictor = LeafPredictorKind::Linear;
        c.linear_leaf_features = {0};
      }),
      config_with([](TrainingConfig& c) {
        c.fuzzy = true;
        c.fuzzy_bandwidth = 0.5;
        c.fuzzy_kernel = FuzzyKernel::Bisquare;
      }),
      config_with([](TrainingConfig& c) {
        c.monotonic_constraints = {1, 0};
        c.interaction_constraints = {{0}, {1}};
      }),
  };
  for (const TrainingConfig& config : configs) {
    const Model model = fit_regressor(build_regressor(config, "cpu"), data, y);
    ASSERT_EQ(model.trees.size(), 5u);
    expect_round_trip(model);
    EXPECT_NO_THROW(validate_model(model));
  }

  const Model model = fit_regressor(build_regressor(configs[0], "cpu"), data, y);
  const std::string text = model_json(model);
  EXPECT_EQ(text.rfind(R"({"artifact_version":1,"metadata":{"library_name":"vantrel-core","library_version":"0.3.11"},"init_prediction":)", 0), 0u)
      << text;
  EXPECT_NE(text.find(R"("target_name":null,"training_config":{"backend":{"requested":"cpu","selected":"cpu")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("loss":"L2"},"training_history":[{"iteration":1,"name":"train/rmse","value":)"),
            std::string::npos)
      << text;
  EXPECT_NE(model_json(fit_regressor(build_regressor(configs[1], "cpu"), data, y)).find(R"("prediction_transform":"Expm1")"),
            std::string::npos);
}

TEST(ArtifactRoundTrip, FittedCategoricalEncoderRoundTripsAndEncodesAlike) {
  TextRows rows;
  std::vector<double> targets;
  const char* colors[] = {"red", "blue", "green", "red"};
  const char* sizes[] = {"S", "M", "L"};
  for (int i = 0; i < 40; ++i) {
    rows.push_back({colors[i % 4], sizes[i % 3], "city" + std::to_string(i % 20), std::to_string(i * 0.5)});
    targets.push_back(i % 4 == 0 ? 1.0 : 0.25 * (i % 3));
  }
  const FeatureSchema schema{{"color", "size", "city", "x"},
                             {FeatureKind::categorical(), FeatureKind::ordinal(), FeatureKind::categorical(),
                              FeatureKind::numeric()}};
  const auto [encoded, encoder] = categorical_fit_transform_impl(rows, targets, schema, 10.0, std::nullopt, 16);
  const std::string text = categorical_encoder_json(encoder);
  const CategoricalEncoder read = read_categorical_encoder_document(text);
  EXPECT_EQ(read, encoder);
  EXPECT_EQ(categorical_encoder_json(read), text);
  EXPECT_TRUE(std::ranges::equal(categorical_transform_impl(read, rows).values(),
                                 categorical_transform_impl(encoder, rows).values()));
}

TEST(ArtifactRoundTrip, WritersProduceTheDocumentedTexts) {
  struct Case {
    std::string actual;
    std::string expected;
  };
  Model bare;
  bare.learning_rate = 0.1;
  bare.feature_count = 1;
  bare.trees = {Tree{make_leaf(0.5, 10.0, 0.0)}};
  TrainingConfigMetadata defaults;
  defaults.splitters = {SplitterKind::axis_histogram(512)};
  defaults.linear_leaf_features = {};
  ClassifierTrainingConfigMetadata classifier;
  classifier.splitters = {SplitterKind::auto_()};
  const Case cases[] = {
      {json::to_string(Tree{make_leaf(0.5, 10.0, 0.0)}),
       R"({"root":{"Leaf":{"value":0.5,"sample_weight_sum":10.0,"training_loss":0.0}}})"},
      {model_json(bare),
       R"({"artifact_version":1,"init_prediction":0.0,"learning_rate":0.1,"feature_count":1,"target_name":null,)"
       R"("prediction_transform":"Identity","trees":[{"root":{"Leaf":{"value":0.5,"sample_weight_sum":10.0,"training_loss":0.0}}}]})"},
      {training_config_json(defaults),
       R"({"n_estimators":100,"learning_rate":0.05,"max_depth":4,"min_samples_leaf":20,"min_gain":1e-8,)"
       R"("splitters":[{"AxisHistogram":{"bins":512}}],"leaf_predictor":"Constant","linear_leaf_features":[],)"
       R"("linear_lambda_l2":1.0,"constant_lambda_l2":0.0,"fuzzy":false,"fuzzy_bandwidth":0.0,"fuzzy_kernel":"Linear","loss":"L2"})"},
      {training_config_json(classifier),
       R"({"n_estimators":100,"learning_rate":0.05,"max_depth":4,"min_samples_leaf":20,"min_gain":1e-8,)"
       R"("splitters":["Auto"],"leaf_predictor":"Constant","linear_leaf_features":[],"linear_lambda_l2":1.0,)"
       R"("constant_lambda_l2":0.0,"fuzzy":false,"fuzzy_bandwidth":0.0,"fuzzy_kernel":"Linear","objective":"BinaryLogLoss","class_count":2})"},
      {json::to_string(LossConfig::huber(1.5)), R"({"Huber":{"delta":1.5}})"},
      {json::to_string(SplitterKind::periodic(24.0)), R"({"Periodic":{"period":24.0}})"},
      {feature_schema_json(FeatureSchema{}), R"({"names":[],"kinds":[]})"},
      {feature_schema_json(fx::two_feature_schema()),
       R"({"names":["x","hour","tags"],"kinds":["Numeric",{"Periodic":{"period":24}},"SparseSet"]})"},
      {model_metadata_json(default_model_metadata()), R"({"library_name":"vantrel-core","library_version":"0.3.11"})"},
      {training_history_json({{1, "train/rmse", 0.5}}), R"([{"iteration":1,"name":"train/rmse","value":0.5}])"},
      {quantile_set_json(QuantileRegressorSet{{0.1, 0.5, 0.9}, {}, std::nullopt}), R"({"quantiles":[0.1,0.5,0.9],"models":[]})"},
      {json::to_string(json::from_text<Tree>(R"({"root":{"Branch":{"split":{"Fuzzy":{"base":{"Axis":[0,1,true]},"bandwidth":1,"kernel":"triangular"}},"left":{"Leaf":[1,1,1]},"right":{"Leaf":[2,2,2]},"gain":0,"sample_weight_sum":3}}})")),
       R"({"root":{"Branch":{"split":{"Fuzzy":{"base":{"Axis":{"feature":0,"threshold":1.0,"missing_goes_left":true}},"bandwidth":1.0,"kernel":"Linear"}},)"
       R"("left":{"Leaf":{"value":1.0,"sample_weight_sum":1.0,"training_loss":1.0}},"right":{"Leaf":{"value":2.0,"sample_weight_sum":2.0,"training_loss":2.0}},"gain":0.0,"sample_weight_sum":3.0}}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);

  const std::string encoder = categorical_encoder_json(fx::categorical_encoder());
  EXPECT_EQ(encoder.rfind(R"({"artifact_type":"vantrel.categorical_encoder","artifact_version":1,"original_feature_count":3,)", 0), 0u);
  EXPECT_NE(encoder.find(R"({"index":0,"name":"color","kind":"Categorical","strategy":"OneHot","categories":["blue","red"],"unknown_value":0.0})"),
            std::string::npos);
  // mapping keys in byte order ("B" before "a"), smoothing last.
  EXPECT_NE(encoder.find(R"("mapping":{"B":1.25,"a":0.5},"unknown_value":0.75,"smoothing":10.0})"), std::string::npos);
  EXPECT_NE(encoder.find(R"("partitions":[["a"],["b"],["c"]],"unknown_value":0.0})"), std::string::npos);
}

TEST(ArtifactRoundTrip, PrettyLayoutIsTwoSpacesWithoutFinalNewline) {
  Model bare;
  bare.feature_count = 1;
  const std::string pretty = model_json_pretty(bare);
  EXPECT_EQ(pretty,
            "{\n  \"artifact_version\": 1,\n  \"init_prediction\": 0.0,\n  \"learning_rate\": 0.05,\n"
            "  \"feature_count\": 1,\n  \"target_name\": null,\n  \"prediction_transform\": \"Identity\",\n"
            "  \"trees\": []\n}");
}

}  // namespace
}  // namespace vantrel::core
