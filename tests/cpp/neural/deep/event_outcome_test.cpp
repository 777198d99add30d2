#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/neural/deep/event_outcome.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using Rows = std::vector<std::vector<double>>;

struct PlantedEvents {
  Rows rows;
  std::vector<double> labels;
  std::vector<double> logits;  // the generating model's
};

PlantedEvents logistic_data(std::size_t n, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform;
  const std::vector<double> w{1.2, -0.8, 0.5, 0.0};
  PlantedEvents p;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> x(4);
    double z = -0.3;
    for (std::size_t j = 0; j < 4; ++j) {
      x[j] = normal(engine);
      z += w[j] * x[j];
    }
    p.rows.push_back(x);
    p.logits.push_back(z);
    p.labels.push_back(uniform(engine) < 1.0 / (1.0 + std::exp(-z)) ? 1.0 : 0.0);
  }
  return p;
}

double log_loss(const std::vector<double>& probabilities, const std::vector<double>& labels) {
  double sum = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const double p = std::clamp(probabilities[i], 1e-12, 1 - 1e-12);
    sum -= labels[i] * std::log(p) + (1 - labels[i]) * std::log(1 - p);
  }
  return sum / labels.size();
}

TEST(EventOutcomeTest, FitChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Rows two{{1.0}, {2.0}};
  const std::vector<std::tuple<Rows, std::vector<double>, std::string>> cases{
      {{}, {}, "feature matrix must be non-empty"},
      {{{1.0}, {nan}}, {1, 1}, "feature matrix rows must be finite and have the same width"},
      {{{1.0}, {2.0}, {3.0}}, {1, 0}, "labels must have the same nonzero row count as features"},
      {two, {0.0, 1.5}, "event labels must be finite values in [0, 1]"},
      {two, {-0.5, 1.0}, "event labels must be finite values in [0, 1]"},
      {two, {nan, 1.0}, "event labels must be finite values in [0, 1]"},
  };
  for (const auto& [rows, labels, message] : cases) {
    EXPECT_EQ(error_of([&] { fit_event_outcome(rows, labels, "cpu"); }), "invalid argument: " + message);
  }
  EXPECT_EQ(error_of([&] { fit_event_outcome(two, std::vector<double>{0.0, 1.0}, "cpu"); }), "<no error>");
}

TEST(EventOutcomeTest, HeldOutLogLossIsNearTheGeneratingModel) {
  const PlantedEvents train = logistic_data(1500, 1);
  const PlantedEvents test = logistic_data(3000, 2);
  const DeepEventArtifact artifact = fit_event_outcome(train.rows, train.labels, "cpu");
  EXPECT_EQ(artifact.schema_hash, "event:4:11052181705626751701");
  EXPECT_EQ(artifact.hidden_weights.size(), 4u);
  std::vector<double> ours, truth;
  for (const auto& row : predict_event_outcome(artifact, test.rows)) ours.push_back(row.probability);
  for (const double z : test.logits) truth.push_back(1.0 / (1.0 + std::exp(-z)));
  EXPECT_LT(log_loss(ours, test.labels), 1.05 * log_loss(truth, test.labels));
}

TEST(EventOutcomeTest, TemperatureAndLinearArtifacts) {
  DeepEventArtifact artifact;
  artifact.feature_means = {1.0, 2.0};
  artifact.feature_weights = {0.5, -1.0};
  artifact.intercept = 0.25;
  artifact.temperature = 2.0;
  artifact.backend = testing::cpu();
  const Rows rows{{3.0, 1.0}, {1.0, 2.0}};
  auto predictions = predict_event_outcome(artifact, rows);
  const double z = 0.25 + 2.0 * 0.5 + (-1.0) * -1.0;
  EXPECT_DOUBLE_EQ(predictions[0].logit, z);
  EXPECT_DOUBLE_EQ(predictions[0].probability, 1 / (1 + std::exp(-z)));
  EXPECT_DOUBLE_EQ(predictions[0].calibrated_probability, 1 / (1 + std::exp(-z / 2)));
  for (const double t : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    artifact.temperature = t;
    predictions = predict_event_outcome(artifact, rows);
    EXPECT_DOUBLE_EQ(predictions[0].calibrated_probability, 1 / (1 + std::exp(-z / 1e-6)));
    EXPECT_DOUBLE_EQ(predictions[1].calibrated_probability, 0.5 * 0 + 1 / (1 + std::exp(-0.25 / 1e-6)));
  }
  EXPECT_EQ(error_of([&] { predict_event_outcome(artifact, Rows{{1.0}}); }),
            "invalid argument: affine score feature rows must be finite and match parameter width");
}

TEST(EventOutcomeTest, AllZeroLabels) {
  const DeepEventArtifact artifact = fit_event_outcome(Rows{{1.0}, {2.0}, {3.0}}, std::vector<double>(3, 0.0), "cpu");
  EXPECT_EQ(artifact.calibration.at("positive_rate"), 0.0);
  EXPECT_LT(artifact.intercept, -10.0);
}

TEST(EventOutcomeTest, StoredBackendIsResolvedAgainAndDocumentsRoundTrip) {
  const PlantedEvents train = logistic_data(300, 3);
  DeepEventArtifact artifact = fit_event_outcome(train.rows, train.labels, "cpu");
  const std::string text = write_deep_event_artifact_json(artifact);
  EXPECT_EQ(text.rfind(R"({"model_class":"EventOutcomeModel","model_version":"1","feature_means":[)", 0), 0u);
  EXPECT_NE(text.find(R"("temperature":1.0,"calibration":{"positive_rate":)"), std::string::npos);
  EXPECT_EQ(write_deep_event_artifact_json(read_deep_event_artifact_json(text)), text);

  // A selection this machine lacks predicts on the CPU, with the CPU's numbers (300 x 4 x 4
  // multiply-adds reaches the device threshold).
  DeepEventArtifact elsewhere = artifact;
  elsewhere.backend = {"metal", "metal", {"cpu", "metal"}};
  EXPECT_EQ(predict_event_outcome(elsewhere, train.rows), predict_event_outcome(artifact, train.rows));

  DeepEventArtifact broken = artifact;
  broken.hidden_biases.push_back(0.0);
  EXPECT_EQ(error_of([&] { predict_event_outcome(broken, train.rows); }),
            "invalid argument: invalid batched tanh-network shape");
  EXPECT_EQ(error_of([&] { predict_event_outcome(artifact, Rows{{1.0, 2.0}}); }),
            "invalid argument: dense layer weights length must equal input width times output width");
}

TEST(EventOutcomeTest, ArtifactReadingRules) {
  const auto message_of = [](const std::string& text) {
    try {
      read_deep_event_artifact_json(text);
    } catch (const json::JsonError& error) {
      return error.message();
    }
    return std::string("<no error>");
  };
  const std::string head = R"("a","b",[1.0],[2.0],0.5,[],[],[],)";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"[" + head + R"(1.0,{},"h"])", "<no error>"},
      {R"(["a","b",[1.0],[2.0],0.5,[],[],[]])", "invalid length 8, expected struct DeepEventArtifact with 12 elements"},
      {R"({"model_class":"a","model_version":"b","feature_means":[],"feature_weights":[]})", "missing field `intercept`"},
      {R"({"model_class":"a","model_version":"b","feature_means":[],"feature_weights":[],"intercept":1,)"
       R"("temperature":1,"calibration":{"x":null},"schema_hash":"h"})",
       "invalid type: null, expected f64"},
  };
  for (const auto& [document, message] : cases) EXPECT_EQ(message_of(document), message) << document;
  const DeepEventArtifact read = read_deep_event_artifact_json(
      R"({"schema_hash":"h","calibration":{"a":1,"a":2},"temperature":3,"intercept":1,"feature_weights":[],)"
      R"("feature_means":[],"model_version":"v","model_class":"c"})");
  EXPECT_EQ(read.calibration.at("a"), 2.0);
  EXPECT_EQ(read.backend, accel::default_backend_selection());
  // A non-finite prediction is written null.
  EXPECT_EQ(write_deep_event_prediction_rows_json({{std::numeric_limits<double>::infinity(), 1.0, 1.0}}),
            R"([{"logit":null,"probability":1.0,"calibrated_probability":1.0}])");
}

TEST(EventOutcomeTest, DeviceTrainingRecoversThePlantedEffect) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  const PlantedEvents train = logistic_data(1500, 4);
  const PlantedEvents test = logistic_data(1000, 5);
  const DeepEventArtifact artifact = fit_event_outcome(train.rows, train.labels, "webgpu");
  EXPECT_EQ(artifact.backend.selected, "webgpu");
  const auto predictions = predict_event_outcome(artifact, test.rows);
  // The device trains smoothed logits, so its scale differs and saturates; its ranking follows the
  // truth (rank correlation).
  const auto ranks = [](std::vector<double> values) {
    std::vector<std::size_t> order(values.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    std::vector<double> rank(values.size());
    for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<double>(r);
    return rank;
  };
  std::vector<double> device_logits;
  for (const auto& p : predictions) device_logits.push_back(p.logit);
  const std::vector<double> a = ranks(device_logits), b = ranks(test.logits);
  double sxy = 0, sxx = 0, syy = 0;
  const double mean = (a.size() - 1) / 2.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sxy += (a[i] - mean) * (b[i] - mean);
    sxx += (a[i] - mean) * (a[i] - mean);
    syy += (b[i] - mean) * (b[i] - mean);
  }
  EXPECT_GT(sxy / std::sqrt(sxx * syy), 0.9);
  // Each planted effect keeps its sign; the fourth feature has none.
  const auto& w = artifact.feature_weights;
  EXPECT_GT(w[0], 0.0);
  EXPECT_LT(w[1], 0.0);
  EXPECT_GT(w[2], 0.0);
  EXPECT_LT(std::abs(w[3]), 0.25 * std::abs(w[0]));
}

}  // namespace
}  // namespace vantrel::neural
